#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/dialogs.h"

namespace veldrane::shell::gtk {

// Main thread. Native dialogs over `parent` that answer when the user closes them, without
// blocking the event loop.
void choose_paths(GtkWindow* parent, const OpenRequest& request,
                  std::function<void(std::optional<std::vector<std::string>>)> done);
void choose_save_path(GtkWindow* parent, const SaveRequest& request, std::function<void(std::optional<std::string>)> done);
// A modal message box; `done`, when given, learns whether the user said Yes.
void show_message(GtkWindow* parent, const MessageRequest& request, std::function<void(bool yes)> done);

}  // namespace veldrane::shell::gtk
