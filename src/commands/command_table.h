#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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
  ArgReader(std::string_view command, const nlohmann::json& args, ChannelResolver resolver = {});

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
};

// One argument of a command: how it is decoded, key included.
template <class T>
struct Arg {
  std::function<ArgReader::Decoded<T>(const ArgReader&)> decode;
};

// The argument kinds, each under its key.
namespace arg {
template <class T>
Arg<T> decoded_by(ArgReader::Decoded<T> (ArgReader::*decode)(std::string_view) const, std::string_view key) {
  return {[decode, key](const ArgReader& args) { return (args.*decode)(key); }};
}
inline Arg<std::string> text(std::string_view key) { return decoded_by(&ArgReader::text, key); }
inline Arg<std::optional<std::string>> optional_text(std::string_view key) {
  return decoded_by(&ArgReader::optional_text, key);
}
inline Arg<std::uint64_t> index(std::string_view key) { return decoded_by(&ArgReader::index, key); }
inline Arg<std::uint64_t> frame(std::string_view key) { return decoded_by(&ArgReader::frame, key); }
inline Arg<std::optional<std::uint64_t>> optional_frame(std::string_view key) {
  return decoded_by(&ArgReader::optional_frame, key);
}
inline Arg<double> float64(std::string_view key) { return decoded_by(&ArgReader::float64, key); }
inline Arg<std::optional<float>> optional_small_float(std::string_view key) {
  return decoded_by(&ArgReader::optional_small_float, key);
}
inline Arg<bool> flag(std::string_view key) { return decoded_by(&ArgReader::flag, key); }
inline Arg<std::vector<std::string>> text_list(std::string_view key) { return decoded_by(&ArgReader::text_list, key); }
inline Arg<std::shared_ptr<ProgressChannel>> progress_channel(std::string_view key) {
  return decoded_by(&ArgReader::progress_channel, key);
}
template <class T>
Arg<T> record(std::string_view key, std::function<tl::expected<T, std::string>(const nlohmann::json&)> read) {
  return {[key, read = std::move(read)](const ArgReader& args) { return args.record<T>(key, read); }};
}
}  // namespace arg

// Decodes a command's arguments in the order given. The first that fails ends the decoding, and
// its rejection text is the result; the ones after it are not looked at.
template <class... T>
ArgReader::Decoded<std::tuple<T...>> read_args(const ArgReader& args, const Arg<T>&... kinds) {
  std::optional<std::string> failure;
  const auto decode = [&]<class V>(const Arg<V>& kind) -> V {
    if (failure) return V{};
    auto value = kind.decode(args);
    if (!value) {
      failure = std::move(value.error());
      return V{};
    }
    return std::move(*value);
  };
  // The elements of a braced list are evaluated in order.
  std::tuple<T...> values{decode(kinds)...};
  if (failure) return tl::unexpected(std::move(*failure));
  return values;
}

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

// A command's handler from the arguments it takes and its body: the arguments are decoded in the
// order given (a failure rejects the call before the body runs), then the body receives the
// context and the decoded values.
//   takes(arg::index("channelIndex"), arg::frame("startFrame"))
//       .then([](CommandContext& ctx, std::uint64_t channel, std::uint64_t start) { ... })
template <class... T>
class TakesArgs {
 public:
  explicit TakesArgs(Arg<T>... kinds) : kinds_(std::move(kinds)...) {}

  template <class Body>
  std::function<CommandAnswer(CommandContext&)> then(Body body) const {
    return [kinds = kinds_, body = std::move(body)](CommandContext& ctx) -> CommandAnswer {
      auto args = std::apply([&](const auto&... kind) { return read_args(ctx.args, kind...); }, kinds);
      if (!args) return tl::unexpected(std::move(args.error()));
      return std::apply([&](auto&... values) -> CommandAnswer { return body(ctx, values...); }, *args);
    };
  }

 private:
  std::tuple<Arg<T>...> kinds_;
};

template <class... T>
TakesArgs<T...> takes(Arg<T>... kinds) {
  return TakesArgs<T...>(std::move(kinds)...);
}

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
// A list as a JSON array: texts as strings, records in their JSON form.
template <class T>
CommandAnswer answer_array(const Result<std::vector<T>>& result) {
  if (!result) return reject(result.error().full_text());
  JsonWriter out;
  out.begin_array();
  for (const auto& item : *result) {
    if constexpr (std::is_same_v<T, std::string>) {
      out.string(item);
    } else {
      write_json(out, item);
    }
  }
  out.end_array();
  return out.take();
}

// The whole command table, in the order of its groups.
const std::vector<CommandEntry>& command_table();
const CommandEntry* find_command(std::string_view name, const std::vector<CommandEntry>& table = command_table());

// Each group of commands lives beside its bodies.
std::vector<CommandEntry> session_command_entries();       // load_session, get_session_info, update_track_config
std::vector<CommandEntry> preview_command_entries();       // preview_track, stop_preview, preview_at_frame(_streaming)
std::vector<CommandEntry> waveform_command_entries();      // generate_waveform, _range, generate_all_waveforms
std::vector<CommandEntry> signal_edge_command_entries();   // find_signal_edge
std::vector<CommandEntry> peak_command_entries();          // ensure_peak_cache_for_channel
std::vector<CommandEntry> export_command_entries();        // export_tracks
std::vector<CommandEntry> file_manager_command_entries();  // check_duplicate_names, reveal_in_finder
std::vector<CommandEntry> preset_command_entries();        // save_preset, load_preset
std::vector<CommandEntry> csv_command_entries();           // import_csv_names
std::vector<CommandEntry> snapshot_command_entries();      // list/save/delete/rename_snapshot

// "Command {} not found"
std::string command_not_found_text(std::string_view name);

// One call as a transport delivers it. `respond` is called exactly once, from the calling
// thread for sync commands and from a worker thread for task commands.
struct CommandCall {
  std::string name;
  nlohmann::json args;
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
