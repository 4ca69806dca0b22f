#include "shell/shell.h"

namespace veldrane::shell {

Shell::Shell(std::unique_ptr<PlatformShell> platform) : platform_(std::move(platform)) {}
Shell::~Shell() = default;
Shell::Shell(Shell&&) noexcept = default;

int Shell::run() { return platform_->run(); }

ShellBuilder& ShellBuilder::plugin(Plugin plugin) {
  settings_.plugins.push_back(plugin);
  return *this;
}

ShellBuilder& ShellBuilder::command_handler(ProgramDispatch dispatch) {
  settings_.program = std::move(dispatch);
  return *this;
}

ShellBuilder& ShellBuilder::automation(bool on) {
  settings_.automation = on;
  return *this;
}

ShellBuilder& ShellBuilder::arguments(std::vector<std::string> arguments) {
  settings_.arguments = std::move(arguments);
  return *this;
}

tl::expected<Shell, std::string> ShellBuilder::build(const config::AppContext& context) {
  settings_.context = &context;
  auto platform = build_platform_shell(std::move(settings_));
  if (!platform) return tl::unexpected(std::move(platform.error()));
  return Shell(std::move(*platform));
}

}  // namespace veldrane::shell
