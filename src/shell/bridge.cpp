/*
 * Carries calls between the page and the program. handle_message parses one page message and
 * either runs a granted platform command on the calling thread or queues a program command on the
 * command thread. Either way the answer returns through settle, which posts a CallSettled event to
 * the sink. Channel references become PageChannel objects that post numbered ChannelPost events.
 * page_script turns each event into the JavaScript call that delivers it.
 */
#include "shell/bridge.h"

#include <cstdio>
#include <mutex>

#include "base/json_text.h"

namespace veldrane::shell {

namespace {

std::string json_string(std::string_view text) {
  return json_text(nlohmann::json(std::string(text)));
}

// Sends records to the page with growing sequence numbers; the end mark goes when the last
// holder lets go of the channel.
class PageChannel final : public ProgressChannel {
 public:
  PageChannel(PageSink& sink, std::uint64_t id, std::string page) : sink_(sink), id_(id), page_(std::move(page)) {}
  // The end mark reuses next_, the number after the last record: after records 0 and 1 the end
  // mark carries 2.
  ~PageChannel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_.post(ChannelPost{id_, next_, std::nullopt, page_});
  }

  // Any thread; numbering and posting happen under one lock so the page sees them in order.
  bool send(std::string json_record) noexcept override {
    // send is noexcept, so an exception from taking the lock or posting becomes a false result
    // instead of escaping.
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      sink_.post(ChannelPost{id_, next_++, std::move(json_record), page_});
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  PageSink& sink_;
  const std::uint64_t id_;
  const std::string page_;
  std::mutex mutex_;
  std::uint64_t next_ = 0;  // guarded by mutex_
};

// Finds the call id of a message that does not parse as a whole. The page writes the id first,
// so a fault later in the text (an unpaired UTF-16 surrogate cut out of an emoji in a name or an
// argument) still leaves the id to settle the call with.
class LeadingCallId final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  // Takes the number only when the top-level key just read was "id". Negative or fractional ids
  // arrive through the other callbacks and are ignored.
  bool number_unsigned(number_unsigned_t number) override {
    if (next_is_id_ && depth_ == 1) id_ = number;
    return value();
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override {
    if (next_is_page_ && depth_ == 1) page_ = text;
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  // A container counts as the value of the key before it and raises the depth, so keys inside
  // nested objects never match.
  bool start_object(std::size_t) override {
    value();
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    next_is_id_ = depth_ == 1 && name == "id";
    next_is_page_ = depth_ == 1 && name == "page";
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Returning false stops the parse; any id and page read before the fault are kept.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    fault_ = error.what();
    return false;
  }

  std::optional<std::uint64_t> id() const { return id_; }
  const std::string& page() const { return page_; }
  const std::string& fault() const { return fault_; }

 private:
  // Any top-level value clears both flags, so only the value right after its key is taken.
  bool value() {
    if (depth_ == 1) next_is_id_ = next_is_page_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool next_is_id_ = false;
  bool next_is_page_ = false;
  std::string page_;
  std::optional<std::uint64_t> id_;
  std::string fault_;
};

}  // namespace

// The page name is JSON-escaped, but settled->json and record_json are inserted as they stand and
// must already be JSON text. E.g. call 7 of page "ab" answering 42 becomes
// window.__veldrane.__settle("ab",7,true,42).
std::string page_script(const PageEvent& event) {
  if (const auto* settled = std::get_if<CallSettled>(&event)) {
    return "window.__veldrane.__settle(" + json_string(settled->page) + "," + std::to_string(settled->call_id) + "," +
           (settled->ok ? "true" : "false") + "," + settled->json + ")";
  }
  const auto& post = std::get<ChannelPost>(event);
  std::string message = "{\"index\":" + std::to_string(post.index);
  if (post.record_json) {
    message += ",\"message\":" + *post.record_json + "}";
  } else {
    message += ",\"end\":true}";
  }
  return "window.__veldrane.__channel(" + json_string(post.page) + "," + std::to_string(post.channel_id) + "," +
         message + ")";
}

void PlatformCommands::add(std::string full_name, Handler handler) {
  add_with_channels(std::move(full_name), [handler = std::move(handler)](const nlohmann::json& args, Respond respond,
                                                                        const ChannelResolver&) {
    handler(args, std::move(respond));
  });
}

void PlatformCommands::add_with_channels(std::string full_name, ChannelHandler handler) {
  handlers_.insert_or_assign(std::move(full_name), std::move(handler));
}

const PlatformCommands::ChannelHandler* PlatformCommands::find(std::string_view full_name) const {
  auto found = handlers_.find(full_name);
  return found == handlers_.end() ? nullptr : &found->second;
}

Bridge::Bridge(std::span<const config::GrantEntry> grants, PlatformCommands platform, ProgramDispatch program,
               PageSink& sink)
    : grants_(grants), platform_(std::move(platform)), program_(std::move(program)), sink_(sink) {}

Bridge::~Bridge() = default;

ChannelResolver Bridge::channel_resolver(std::string page) {
  // The resolver captures the sink by pointer rather than this, so every channel it makes posts to
  // the sink directly; the sink must outlive those channels.
  PageSink* sink = &sink_;
  return [sink, page = std::move(page)](const nlohmann::json& reference) -> tl::expected<std::shared_ptr<ProgressChannel>, std::string> {
    if (reference.is_object() && reference.size() == 1) {
      auto id = reference.find(kChannelReferenceKey);
      // Only an object with exactly this one key holding a non-negative integer is accepted.
      // {"__veldraneChannel": 3} gives channel 3, while -1 or an extra key is rejected.
      if (id != reference.end() && id->is_number_integer() && id->get<std::int64_t>() >= 0) {
        return std::make_shared<PageChannel>(*sink, id->get<std::uint64_t>(), page);
      }
    }
    return tl::unexpected(std::string("invalid channel reference: expected an object {\"") +
                          std::string(kChannelReferenceKey) + "\": <channel id>}");
  };
}

void Bridge::settle(std::uint64_t call_id, const std::string& page, CommandAnswer answer) {
  if (answer) {
    sink_.post(CallSettled{call_id, true, std::move(*answer), page});
  } else {
    // The error text becomes a JSON string, so the page's reject receives it as a plain string
    // value.
    sink_.post(CallSettled{call_id, false, json_string(answer.error()), page});
  }
}

void Bridge::handle_message(std::string_view text, const Caller& caller) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  // An unparsable message is reread with the SAX reader. If an id was read before the fault, the
  // call is rejected with the parser's text instead of being left unanswered.
  if (message.is_discarded()) {
    LeadingCallId reader;
    nlohmann::json::sax_parse(text, &reader);
    if (reader.id()) {
      settle(*reader.id(), reader.page(),
             reject("invalid bridge message: the message could not be read (" + reader.fault() + ")"));
      return;
    }
  }
  // Without a usable unsigned id nothing can be settled, so the message is only logged.
  if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
      !message["id"].is_number_unsigned()) {
    std::fprintf(stderr, "Bridge: dropped a message without a call id\n");
    return;
  }
  const auto call_id = message["id"].get<std::uint64_t>();
  const auto page_name = message.find("page");
  const std::string page = page_name != message.end() && page_name->is_string() ? page_name->get<std::string>() : "";
  auto name = message.find("cmd");
  if (name == message.end() || !name->is_string()) {
    settle(call_id, page, reject("invalid bridge message: \"cmd\" must be the command's name"));
    return;
  }
  std::string command = name->get<std::string>();
  nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();

  // The grant check comes before the lookup, so an ungranted name is refused even when no handler
  // exists for it.
  if (is_platform_command(command)) {
    if (!is_granted(grants_, command, caller)) {
      settle(call_id, page, reject(acl_refusal_text(command)));
      return;
    }
    const auto* handler = platform_.find(command);
    if (handler == nullptr) {
      settle(call_id, page, reject(command_not_found_text(command)));
      return;
    }
    // The handler runs on this thread. Its respond callback captures this, so the Bridge must
    // still exist whenever the answer comes, even a late one.
    try {
      (*handler)(args, [this, call_id, page](CommandAnswer answer) { settle(call_id, page, std::move(answer)); },
                 channel_resolver(page));
    } catch (const std::exception& error) {
      settle(call_id, page, reject(error.what()));
    } catch (...) {
      // Nothing may escape into the window system's callback that delivered the message.
      settle(call_id, page, reject(std::string("unknown exception")));
    }
    return;
  }

  // Program commands are queued in arrival order; the name is looked up on the command thread, and
  // an unknown name is rejected from there.
  command_thread_.post([this, call_id, page, command = std::move(command), args = std::move(args)]() mutable {
    CommandCall call{command, std::move(args), channel_resolver(page),
                     [this, call_id, page](CommandAnswer answer) { settle(call_id, page, std::move(answer)); }};
    if (!program_(std::move(call))) settle(call_id, page, reject(command_not_found_text(command)));
  });
}

}  // namespace veldrane::shell
