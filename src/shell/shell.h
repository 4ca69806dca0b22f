#pragma once

#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app_context.h"
#include "shell/bridge.h"

namespace veldrane::shell {

// The plugins the front end uses, registered on the builder before the application is built.
enum class Plugin { Dialogs, Updater, Process };

class PlatformShell;

// The application's window with its web view, serving the embedded front end and the page's
// command calls. Platform-neutral: every window-system call lives in the platform backend.
class Shell {
 public:
  explicit Shell(std::unique_ptr<PlatformShell> platform);
  ~Shell();
  Shell(Shell&&) noexcept;

  // Runs the event loop on the calling (main) thread until the window closes; gives the
  // loop's exit code.
  int run();

 private:
  std::unique_ptr<PlatformShell> platform_;
};

// What the platform backend is built from.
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

// Platform backend.
class PlatformShell {
 public:
  virtual ~PlatformShell() = default;
  virtual int run() = 0;
};

tl::expected<std::unique_ptr<PlatformShell>, std::string> build_platform_shell(ShellSettings settings);

// The application-information commands ("app|version", ...), answered from the context.
void add_app_commands(PlatformCommands& commands, const config::AppContext& context);

}  // namespace veldrane::shell
