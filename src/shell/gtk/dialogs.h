#pragma once

#include <gtk/gtk.h>

#include "shell/bridge.h"

namespace veldrane::shell::gtk {

// Main thread. The native dialog commands "dialog|open", "dialog|save", "dialog|ask" and
// "dialog|message", shown over `parent` without blocking the event loop.
void add_dialog_commands(PlatformCommands& commands, GtkWindow* parent);

// Main thread. A message box with `text`, no title and no kind; returns at once.
void show_message_box(GtkWindow* parent, const char* text);

}  // namespace veldrane::shell::gtk
