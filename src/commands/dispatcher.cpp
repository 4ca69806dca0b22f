/*
 * Runs a named call from the command table and makes sure it is answered. Sync entries run and
 * answer on the calling thread; task entries are handed to runtime.spawn and answer from the
 * worker. run_entry turns exceptions from argument decoding or the body into rejection texts, and
 * deliver catches exceptions from the transport's respond and logs them to stderr, so neither
 * escapes the noexcept entry points.
 */
#include <cstdio>
#include <exception>
#include <memory>

#include "commands/command_table.h"
#include "commands/runtime.h"

namespace veldrane {

namespace {

std::string command_failed_text(std::string_view name, std::string_view reason) {
  return "Command " + std::string(name) + " failed: " + std::string(reason);
}

// Decodes the arguments and runs the body; an exception becomes the call's rejection, so every
// call is answered.
CommandAnswer run_entry(const CommandEntry& entry, AppState& state, Runtime& runtime,
                        const CommandCall& call) noexcept {
  try {
    const ArgReader args(call.name, call.args, call.resolve_channel);
    CommandContext context{state, runtime, args};
    return entry.handler(context);
  } catch (const std::exception& error) {
    return reject(command_failed_text(call.name, error.what()));
  } catch (...) {
    return reject(command_failed_text(call.name, "unknown exception"));
  }
}

void deliver(const CommandCall& call, CommandAnswer answer) noexcept {
  try {
    call.respond(std::move(answer));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "answer to %s could not be delivered: %s\n", call.name.c_str(), error.what());
  } catch (...) {
    std::fprintf(stderr, "answer to %s could not be delivered\n", call.name.c_str());
  }
}

}  // namespace

bool invoke_handler(AppState& state, Runtime& runtime, CommandCall call,
                    const std::vector<CommandEntry>& table) noexcept {
  const CommandEntry* entry = find_command(call.name, table);
  if (entry == nullptr) return false;
  if (entry->run == RunKind::Sync) {
    // A sync call is answered before invoke_handler returns.
    deliver(call, run_entry(*entry, state, runtime, call));
    return true;
  }
  // Shared, so the call can still be answered when the task cannot be started.
  std::shared_ptr<CommandCall> shared;
  try {
    shared = std::make_shared<CommandCall>(std::move(call));
    // The entry is copied into the task while state and runtime are captured by reference, so both
    // must outlive every spawned task.
    runtime.spawn([entry = *entry, shared, &state, &runtime] {
      deliver(*shared, run_entry(entry, state, runtime, *shared));
    });
  } catch (const std::exception& error) {
    const CommandCall& failed = shared ? *shared : call;
    deliver(failed, reject(command_failed_text(failed.name, error.what())));
  }
  // A task whose start failed has already been rejected, so the name still counts as found.
  return true;
}

bool invoke_handler(AppState& state, Runtime& runtime, CommandCall call) noexcept {
  return invoke_handler(state, runtime, std::move(call), command_table());
}

}  // namespace veldrane
