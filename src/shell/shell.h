#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app_context.h"
#include "shell/bridge.h"
#include "shell/dialogs.h"

namespace veldrane::shell {

// The plugins the front end uses, registered on the builder before the application is built.
enum class Plugin { Dialogs, Updater, Process };

// The application's window with its web view, serving the embedded front end and the page's
// command calls. The wiring of the bridge and the plugins is platform-neutral; every
// window-system call lives in the platform backend.
class Shell {
 public:
  ~Shell();
  Shell(Shell&&) noexcept;

  // Runs the event loop on the calling (main) thread until the window closes; gives the
  // loop's exit code, or the one the page asked for.
  int run();

 private:
  friend class ShellBuilder;
  struct Parts;
  explicit Shell(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// What the shell is built from.
struct ShellSettings {
  const config::AppContext* context = nullptr;
  std::vector<Plugin> plugins;
  ProgramDispatch program;
  bool automation = false;  // let a WebDriver session control the window
  std::vector<std::string> arguments;  // the command line, program name first
};

class ShellBuilder {
 public:
  // The plugin's commands come into being when the application is built.
  ShellBuilder& plugin(Plugin plugin);
  // The handler of every program command call of the page.
  ShellBuilder& command_handler(ProgramDispatch dispatch);
  ShellBuilder& automation(bool on);
  ShellBuilder& arguments(std::vector<std::string> arguments);

  // Creates the window, its web view and the bridge from the context, which must outlive the
  // shell. The error is the shell's text, e.g. "cannot open display: :0".
  tl::expected<Shell, std::string> build(const config::AppContext& context);

 private:
  ShellSettings settings_;
};

// The one window the backend opens: its web view on the application's own scheme, serving the
// context's files and showing its start page.
struct WindowRequest {
  const config::AppContext* context = nullptr;
  std::string bridge_script;  // runs in each page before the page's own scripts
  bool automation = false;
  // Main thread: a message the page posted, with the address of the page that posted it.
  std::function<void(std::string_view message, std::string_view page_uri)> on_message;
};

// Platform backend: the window, the page's scripts, the dialogs, starting a process, quitting and
// the event loop. It decides nothing about commands.
class PlatformShell : public DialogHost {
 public:
  ~PlatformShell() override = default;
  // Main thread, once.
  virtual tl::expected<void, std::string> open_window(WindowRequest request) = 0;
  // Any thread: runs `script` in the page on the main thread; scripts given by one thread run in
  // the order given.
  virtual void run_script(std::string script) = 0;
  // Starts the program `argv[0]` (a full path) with the rest as its arguments; the error is the
  // system's text.
  virtual tl::expected<void, std::string> spawn(const std::vector<std::string>& argv) = 0;
  // Main thread: ends the event loop.
  virtual void quit() = 0;
  // Main thread: the event loop until the window closes or quit(); its exit status.
  virtual int run(const std::vector<std::string>& arguments) = 0;
};

// Starts the platform's toolkit for the application `identifier`; the error is the shell's text.
tl::expected<std::unique_ptr<PlatformShell>, std::string> start_platform_shell(std::string_view identifier);

// The application-information commands ("app|version", ...), answered from the context.
void add_app_commands(PlatformCommands& commands, const config::AppContext& context);

}  // namespace veldrane::shell
