#include "shell/shell.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "shell/bridge_script.h"
#include "shell/updater/install.h"
#include "shell/updater_commands.h"

namespace veldrane::shell {

namespace {

// The bridge's events reach the page as scripts run by the backend.
class ScriptSink final : public PageSink {
 public:
  explicit ScriptSink(PlatformShell& platform) : platform_(platform) {}
  void post(PageEvent event) override { platform_.run_script(page_script(event)); }

 private:
  PlatformShell& platform_;
};

bool has_plugin(const ShellSettings& settings, Plugin plugin) {
  return std::find(settings.plugins.begin(), settings.plugins.end(), plugin) != settings.plugins.end();
}

}  // namespace

// Destroyed from the last member up: the updater's calls and the bridge's command thread end
// while the bridge and the backend they answer through still exist.
struct Shell::Parts {
  Parts(ShellSettings shell_settings, std::filesystem::path running, std::unique_ptr<PlatformShell> backend)
      : settings(std::move(shell_settings)), executable(std::move(running)), platform(std::move(backend)),
        sink(*platform) {}

  void add_process_commands(PlatformCommands& commands) {
    commands.add("process|exit", [this](const nlohmann::json& args, PlatformCommands::Respond respond) {
      int code = 0;
      if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) {
        code = args["code"].get<int>();
      }
      respond(std::string("null"));
      quit(code);
    });
    // Starts the file at the install path, which an update may have replaced since start-up.
    commands.add("process|restart", [this](const nlohmann::json&, PlatformCommands::Respond respond) {
      std::vector<std::string> argv = {executable.string()};
      argv.insert(argv.end(), settings.arguments.begin() + std::min<std::size_t>(1, settings.arguments.size()),
                  settings.arguments.end());
      if (auto started = platform->spawn(argv); !started) return respond(reject(std::move(started.error())));
      respond(std::string("null"));
      quit(0);
    });
  }

  void quit(int code) {
    exit_code = code;
    platform->quit();
  }

  ShellSettings settings;
  std::filesystem::path executable;
  std::unique_ptr<PlatformShell> platform;
  ScriptSink sink;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<UpdaterService> updater;  // after the bridge: its worker answers through it
  int exit_code = -1;
};

Shell::Shell(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Shell::~Shell() = default;
Shell::Shell(Shell&&) noexcept = default;

int Shell::run() {
  const int status = parts_->platform->run(parts_->settings.arguments);
  return parts_->exit_code >= 0 ? parts_->exit_code : status;
}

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
  // Resolved now: once an update replaces the file, the system names the old one instead.
  auto executable = updater::running_executable_path();
  if (!executable) return tl::unexpected(std::string("the running executable could not be found"));
  auto platform = start_platform_shell(context.identifier);
  if (!platform) return tl::unexpected(std::move(platform.error()));
  auto parts = std::make_unique<Shell::Parts>(std::move(settings_), std::move(*executable), std::move(*platform));
  const ShellSettings& settings = parts->settings;

  // Read before the page is set up: its bridge says whether there is an endpoint to ask.
  std::optional<updater::UpdaterSettings> updater_settings;
  if (has_plugin(settings, Plugin::Updater)) {
    auto read = updater::read_updater_settings(context.updater_settings, settings.automation);
    if (!read) return tl::unexpected(read.error().message);
    updater_settings = std::move(*read);
  }

  Shell::Parts* wired = parts.get();
  WindowRequest window{&context, bridge_script(updater_settings && !updater_settings->endpoints.empty()),
                       settings.automation, [wired](std::string_view message, std::string_view page_uri) {
                         const Caller caller{wired->settings.context->window.label, is_app_origin(page_uri)};
                         wired->bridge->handle_message(message, caller);
                       }};
  if (auto opened = parts->platform->open_window(std::move(window)); !opened) {
    return tl::unexpected(std::move(opened.error()));
  }

  PlatformCommands commands;
  add_app_commands(commands, context);
  for (auto plugin : settings.plugins) {
    switch (plugin) {
      case Plugin::Dialogs:
        add_dialog_commands(commands, *parts->platform);
        break;
      case Plugin::Updater:
        parts->updater = std::make_unique<UpdaterService>(updater::UpdaterConfig{
            std::move(*updater_settings), std::string(context.version_text), std::string(updater::current_platform()),
            parts->executable, updater::FetchLimits{}});
        parts->updater->add_commands(commands);
        break;
      case Plugin::Process:
        parts->add_process_commands(commands);
        break;
    }
  }
  // The page's first message is handled once the event loop runs, by then the bridge is here.
  parts->bridge = std::make_unique<Bridge>(context.grants, std::move(commands), settings.program, parts->sink);
  return Shell(std::move(parts));
}

}  // namespace veldrane::shell
