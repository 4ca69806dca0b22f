#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "grants.h"
#include "shell/acl.h"
#include "shell/command_thread.h"

namespace veldrane::shell {

// The outcome of one call for the page: the JSON answer, or the rejection value (the error
// text as a JSON string).
struct CallSettled {
  std::uint64_t call_id;
  bool ok;
  std::string json;
  std::string page;  // the name of the page that made the call; no other page takes the answer
};

// One message of a progress channel: a record with its sequence number, or (without a
// record) the end mark carrying the next number.
struct ChannelPost {
  std::uint64_t channel_id;
  std::uint64_t index;
  std::optional<std::string> record_json;
  std::string page;  // the name of the page that opened the channel
};

using PageEvent = std::variant<CallSettled, ChannelPost>;

// The script that hands one event to the page's bridge.
std::string page_script(const PageEvent& event);

// Where the bridge's events for the page go. `post` may be called from any thread; events
// posted by one thread reach the page in the order posted.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void post(PageEvent event) = 0;
};

// The shell's and plugins' commands by full name ("dialog|open"). A handler runs on the thread
// that receives the page's messages (the main thread) and answers through `respond`, now or
// later, exactly once.
class PlatformCommands {
 public:
  using Respond = std::function<void(CommandAnswer)>;
  using Handler = std::function<void(const nlohmann::json& args, Respond respond)>;
  // A handler whose arguments may hold progress channels: `channels` resolves them for the page
  // that made the call, so its records reach that page and no other.
  using ChannelHandler = std::function<void(const nlohmann::json& args, Respond respond, const ChannelResolver& channels)>;

  void add(std::string full_name, Handler handler);
  void add_with_channels(std::string full_name, ChannelHandler handler);
  const ChannelHandler* find(std::string_view full_name) const;

 private:
  std::map<std::string, ChannelHandler, std::less<>> handlers_;
};

// Hands a program command call to the dispatcher; false when the name is unknown.
using ProgramDispatch = std::function<bool(CommandCall)>;

// The channel reference the page puts in a call's arguments: {"__veldraneChannel": <id>}.
inline constexpr std::string_view kChannelReferenceKey = "__veldraneChannel";

// Routes the page's calls. Program commands are never looked up in the grant table and run on
// the command thread, one at a time in arrival order (task commands only start there); shell
// and plugin commands must be granted and run on the calling thread.
class Bridge {
 public:
  Bridge(std::span<const config::GrantEntry> grants, PlatformCommands platform, ProgramDispatch program,
         PageSink& sink);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Main thread: one message posted by the page, {"id": n, "page": name, "cmd": "name", "args": {...}}.
  // Each page load names itself anew and numbers its calls and channels from 1 again; answers
  // and records carry the name, so those of an earlier page never reach a later one.
  void handle_message(std::string_view text, const Caller& caller);

  // The resolver program commands use for their onProgress arguments, for the page `page`.
  ChannelResolver channel_resolver(std::string page = {});

 private:
  void settle(std::uint64_t call_id, const std::string& page, CommandAnswer answer);

  std::span<const config::GrantEntry> grants_;
  PlatformCommands platform_;
  ProgramDispatch program_;
  PageSink& sink_;
  CommandThread command_thread_;  // last: joined first, while everything it uses still exists
};

}  // namespace veldrane::shell
