#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/runtime.h"

namespace veldrane::bridge {

// Deepest nesting of arrays and objects accepted on one input line; deeper lines are refused
// before a value is built, so no later recursive walk can exhaust the stack.
inline constexpr std::size_t kMaxDepth = 256;

// The command harness: one JSON call per input line, answers and progress records as JSON lines.
// Input line: {"id": any, "cmd": text, "args": any}; a progress-channel argument is the string
// "channel". Output lines: {"id":..,"progress":record}... then {"id":..,"ok":value} or
// {"id":..,"err":text}; {"id":null,"err":text} for a line that is not such a call.
class CommandHarness {
 public:
  // Receives one whole output line (without its line end) at a time; false when it failed.
  using Sink = std::function<bool(std::string_view line)>;

  CommandHarness(AppState& state, Runtime& runtime, Sink sink, const std::vector<CommandEntry>& table = command_table());

  // Sync commands are answered before this returns; task commands answer from a worker later.
  void handle_line(std::string_view line);
  // Waits until every task command started so far has answered.
  void finish();

  // Writes one line; safe from any thread, lines never interleave.
  bool write_line(std::string_view line);

 private:
  void answer(const std::string& id_text, const CommandAnswer& answer);

  AppState& state_;
  Runtime& runtime_;
  Sink sink_;
  const std::vector<CommandEntry>& table_;
  std::mutex write_mutex_;
};

}  // namespace veldrane::bridge
