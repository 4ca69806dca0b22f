/*
 * Starts the process: it parses the command line, exits early on an error or a help request, wires
 * the shell's plugins and command handler, builds the configuration context on a separate thread
 * with a larger stack, then builds the shell and runs its event loop. Every exit goes through
 * std::_Exit, so streams are flushed by hand and no destructors run; the state, runtime and
 * context are heap objects left alive until the process ends.
 */
#include "app.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_context.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/runtime.h"
#include "embedded_assets.h"
#include "shell/command_line.h"
#include "wav/writer/track_writer.h"
#include "shell/shell.h"

namespace veldrane {

namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes, set as the start-up thread's stack size.
constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<config::AppContext> context;
  std::string failure;
};

// Thread body. It catches std::exception, so a failure leaves context empty and its text in
// failure for the caller to read after joining.
void* run_context_builder(void* data) {
  pthread_setname_np(pthread_self(), "veldrane-start");
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context.emplace(config::build_app_context(embedded_asset_table()));
  } catch (const std::exception& error) {
    build->failure = error.what();
  }
  return nullptr;
}

// Builds the application context on its own thread with an 8 MiB stack and waits for it.
config::AppContext build_context_on_startup_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  ContextBuild build;
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno, hence strerror(started).
  const int started = pthread_create(&thread, &attributes, &run_context_builder, &build);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fprintf(stderr, "failed to spawn the start-up thread: %s\n", std::strerror(started));
    std::abort();
  }
  // The builder writes into build, which lives on this thread's stack, so build is read only after
  // the join.
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::fprintf(stderr, "%s\nfailed to create the application context\n", build.failure.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*build.context);
}

}  // namespace

void run(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const auto line = shell::parse_command_line(arguments);
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s\n", line.error.c_str());
    std::_Exit(2);
  }
  if (line.help) {
    std::fputs(shell::usage_text(arguments.empty() ? "veldrane" : arguments[0]).c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }

  shell::ShellBuilder builder;
  builder.plugin(shell::Plugin::Dialogs).plugin(shell::Plugin::Updater).plugin(shell::Plugin::Process);

  // The state and the runtime serve the whole run and are never released: the process ends
  // inside the event loop's run.
  auto* state = new AppState();
  // hardware_concurrency may report 0 when the count is unknown, and the max makes it at least 2:
  // 0 gives 2, 8 gives 8.
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  auto* runtime = new Runtime(4, cores);
  builder.command_handler([state, runtime](CommandCall call) { return invoke_handler(*state, *runtime, std::move(call)); });

  const auto* context = new config::AppContext(build_context_on_startup_thread());

  builder.automation(line.automation);
  builder.arguments(arguments);
  auto shell = builder.build(*context);
  if (!shell) {
    std::fprintf(stderr, "Fatal: failed to start Veldrane: %s\n", shell.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  const int status = shell->run();
  // The window is closed; an export still running ends with the process.
  remove_unfinished_export_files();
  // _Exit does not flush, so every output stream is flushed here first.
  std::fflush(nullptr);
  std::_Exit(status);
}

int app_main(int argc, char** argv) { run(argc, argv); }

}  // namespace veldrane

int main(int argc, char** argv) { return veldrane::app_main(argc, argv); }
