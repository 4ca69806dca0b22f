#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/app_error.h"
#include "base/json_values.h"
#include "base/json_writer.h"
#include "base/progress_channel.h"

namespace veldrane {

class AppState;
class Runtime;

// Turns the caller's channel reference into a channel, or gives the transport's own message.
using ChannelResolver =
    std::function<tl::expected<std::shared_ptr<ProgressChannel>, std::string>(const nlohmann::json& reference)>;

// A command's answer: compact JSON on success, or the rejection text (sent as a JSON string).
using CommandAnswer = tl::expected<std::string, std::string>;

// Decodes a call's arguments by kind. Every failure is already the full rejection text
// "invalid args `{key}` for command `{command}`: {message}".
class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args, ChannelResolver resolver = {},
            bool bytes_payload = false);

  template <class T>
  using Decoded = tl::expected<T, std::string>;

  Decoded<std::string> text(std::string_view key) const;
  Decoded<std::optional<std::string>> optional_text(std::string_view key) const;
  Decoded<std::uint64_t> index(std::string_view key) const;
  Decoded<std::uint64_t> frame(std::string_view key) const;
  Decoded<std::optional<std::uint64_t>> optional_frame(std::string_view key) const;
  Decoded<double> float64(std::string_view key) const;
  Decoded<std::optional<float>> optional_small_float(std::string_view key) const;
  Decoded<bool> flag(std::string_view key) const;
  Decoded<std::vector<std::string>> text_list(std::string_view key) const;
  Decoded<std::shared_ptr<ProgressChannel>> progress_channel(std::string_view key) const;
  // A record argument: `read` turns the value into T or gives the record reader's message.
  template <class T>
  Decoded<T> record(std::string_view key,
                    const std::function<tl::expected<T, std::string>(const nlohmann::json&)>& read) const {
    auto value = required(key);
    if (!value) return tl::unexpected(value.error());
    auto decoded = read(**value);
    if (!decoded) return tl::unexpected(wrap(key, decoded.error()));
    return std::move(*decoded);
  }

  std::string_view command() const { return command_; }
  // "invalid args `{key}` for command `{command}`: {message}"
  std::string wrap(std::string_view key, std::string_view message) const;

 private:
  // The value under a required key, or the rejection text when missing.
  Decoded<const nlohmann::json*> required(std::string_view key) const;
  // The value under an optional key; null when missing or JSON null.
  Decoded<const nlohmann::json*> optional(std::string_view key) const;

  std::string command_;
  const nlohmann::json* args_;
  ChannelResolver resolver_;
  bool bytes_payload_;
};

enum class RunKind { Sync, Task };

// What a command's adapter receives: its decoded-on-demand arguments, the shared state and the
// runtime (whose blocking pool task commands use for their heavy jobs).
struct CommandContext {
  AppState& state;
  Runtime& runtime;
  const ArgReader& args;
};

struct CommandEntry {
  std::string_view name;
  RunKind run;
  std::function<CommandAnswer(CommandContext&)> handler;
};

// Answer helpers for the adapters.
template <class T>
CommandAnswer answer_json(const Result<T>& result) {
  if (!result) return tl::unexpected(result.error().full_text());
  return to_json(*result);
}
inline CommandAnswer answer_null(const VoidResult& result) {
  if (!result) return tl::unexpected(result.error().full_text());
  return std::string("null");
}
inline CommandAnswer reject(std::string text) { return tl::unexpected(std::move(text)); }

// The whole command table, in the order of its groups.
const std::vector<CommandEntry>& command_table();
const CommandEntry* find_command(std::string_view name, const std::vector<CommandEntry>& table = command_table());

// Each group of commands lives beside its bodies.
std::vector<CommandEntry> session_command_entries();   // load_session, get_session_info, update_track_config
std::vector<CommandEntry> preview_command_entries();   // preview_track, stop_preview, preview_at_frame(_streaming)
std::vector<CommandEntry> peak_command_entries();      // generate_waveform*, find_signal_edge, ensure_peak_cache_for_channel
std::vector<CommandEntry> export_command_entries();    // export_tracks, check_duplicate_names, reveal_in_finder
std::vector<CommandEntry> preset_command_entries();    // save_preset, load_preset, import_csv_names
std::vector<CommandEntry> snapshot_command_entries();  // list/save/delete/rename_snapshot

// "Command {} not found"
std::string command_not_found_text(std::string_view name);

// One call as a transport delivers it. `respond` is called exactly once, from the calling
// thread for sync commands and from a worker thread for task commands.
struct CommandCall {
  std::string name;
  nlohmann::json args;
  bool bytes_payload = false;
  ChannelResolver resolve_channel;
  std::function<void(CommandAnswer)> respond;
};

// Runs a call: sync commands on the calling thread, task commands on the runtime. Returns false
// (without responding) when the name is unknown; the transport then rejects with
// command_not_found_text. Never throws.
bool invoke_handler(AppState& state, Runtime& runtime, CommandCall call) noexcept;
// The same over a table of the caller's (small tables of test commands).
bool invoke_handler(AppState& state, Runtime& runtime, CommandCall call,
                    const std::vector<CommandEntry>& table) noexcept;

}  // namespace veldrane
