#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace veldrane::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without their dots
};

// What both file choosers take.
struct ChooserOptions {
  std::vector<FileFilter> filters;
  std::optional<std::string> title;
  // Opening: the folder shown first. Saving: a bare file name is suggested in the current
  // folder; a path also picks the folder.
  std::optional<std::string> default_path;
};

// "dialog|open": files, or a folder, to open.
struct OpenRequest {
  bool directory = false;
  bool multiple = false;
  ChooserOptions options;
};

// "dialog|save": where to save a file; the user confirms an overwrite in the dialog.
struct SaveRequest {
  ChooserOptions options;
};

enum class MessageKind { Plain, Info, Warning, Error };

// "dialog|message" (an OK button) and "dialog|ask" (Yes and No).
struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Plain;
  bool question = false;
};

// The native dialogs of a platform, shown over the window without blocking its event loop. Main
// thread; each answers exactly once, when the user closes the dialog.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // The chosen paths; nothing when cancelled.
  virtual void choose_paths(const OpenRequest& request,
                            std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void choose_save_path(const SaveRequest& request, std::function<void(std::optional<std::string>)> done) = 0;
  // Whether the user said Yes to a question.
  virtual void show_message(const MessageRequest& request, std::function<void(bool yes)> done) = 0;
};

// The dialog commands "dialog|open", "dialog|save", "dialog|ask" and "dialog|message": their
// arguments checked and decoded here, the dialogs shown by `host`, which must outlive them.
void add_dialog_commands(PlatformCommands& commands, DialogHost& host);

}  // namespace veldrane::shell
