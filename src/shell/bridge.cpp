#include "shell/bridge.h"

#include <cstdio>
#include <mutex>

namespace veldrane::shell {

namespace {

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Sends records to the page with growing sequence numbers; the end mark goes when the last
// holder lets go of the channel.
class PageChannel final : public ProgressChannel {
 public:
  PageChannel(PageSink& sink, std::uint64_t id) : sink_(sink), id_(id) {}
  ~PageChannel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_.post(ChannelPost{id_, next_, std::nullopt});
  }

  // Any thread; numbering and posting happen under one lock so the page sees them in order.
  bool send(std::string json_record) noexcept override {
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      sink_.post(ChannelPost{id_, next_++, std::move(json_record)});
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  PageSink& sink_;
  const std::uint64_t id_;
  std::mutex mutex_;
  std::uint64_t next_ = 0;  // guarded by mutex_
};

}  // namespace

std::string page_script(const PageEvent& event) {
  if (const auto* settled = std::get_if<CallSettled>(&event)) {
    return "window.__veldrane.__settle(" + std::to_string(settled->call_id) + "," +
           (settled->ok ? "true" : "false") + "," + settled->json + ")";
  }
  const auto& post = std::get<ChannelPost>(event);
  std::string message = "{\"index\":" + std::to_string(post.index);
  if (post.record_json) {
    message += ",\"message\":" + *post.record_json + "}";
  } else {
    message += ",\"end\":true}";
  }
  return "window.__veldrane.__channel(" + std::to_string(post.channel_id) + "," + message + ")";
}

void PlatformCommands::add(std::string full_name, Handler handler) {
  handlers_.insert_or_assign(std::move(full_name), std::move(handler));
}

const PlatformCommands::Handler* PlatformCommands::find(std::string_view full_name) const {
  auto found = handlers_.find(full_name);
  return found == handlers_.end() ? nullptr : &found->second;
}

Bridge::Bridge(std::span<const config::GrantEntry> grants, PlatformCommands platform, ProgramDispatch program,
               PageSink& sink)
    : grants_(grants), platform_(std::move(platform)), program_(std::move(program)), sink_(sink) {}

Bridge::~Bridge() = default;

ChannelResolver Bridge::channel_resolver() {
  PageSink* sink = &sink_;
  return [sink](const nlohmann::json& reference) -> tl::expected<std::shared_ptr<ProgressChannel>, std::string> {
    if (reference.is_object() && reference.size() == 1) {
      auto id = reference.find(kChannelReferenceKey);
      if (id != reference.end() && id->is_number_integer() && id->get<std::int64_t>() >= 0) {
        return std::make_shared<PageChannel>(*sink, id->get<std::uint64_t>());
      }
    }
    return tl::unexpected(std::string("invalid channel reference: expected an object {\"") +
                          std::string(kChannelReferenceKey) + "\": <channel id>}");
  };
}

void Bridge::settle(std::uint64_t call_id, CommandAnswer answer) {
  if (answer) {
    sink_.post(CallSettled{call_id, true, std::move(*answer)});
  } else {
    sink_.post(CallSettled{call_id, false, json_string(answer.error())});
  }
}

void Bridge::handle_message(std::string_view text, const Caller& caller) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
      !message["id"].is_number_unsigned()) {
    std::fprintf(stderr, "Bridge: dropped a message without a call id\n");
    return;
  }
  const auto call_id = message["id"].get<std::uint64_t>();
  auto name = message.find("cmd");
  if (name == message.end() || !name->is_string()) {
    settle(call_id, reject("invalid bridge message: \"cmd\" must be the command's name"));
    return;
  }
  std::string command = name->get<std::string>();
  nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();

  if (is_platform_command(command)) {
    if (!is_granted(grants_, command, caller)) {
      settle(call_id, reject(acl_refusal_text(command)));
      return;
    }
    const auto* handler = platform_.find(command);
    if (handler == nullptr) {
      settle(call_id, reject(command_not_found_text(command)));
      return;
    }
    try {
      (*handler)(args, [this, call_id](CommandAnswer answer) { settle(call_id, std::move(answer)); });
    } catch (const std::exception& error) {
      settle(call_id, reject(error.what()));
    }
    return;
  }

  command_thread_.post([this, call_id, command = std::move(command), args = std::move(args)]() mutable {
    CommandCall call{command, std::move(args), false, channel_resolver(),
                     [this, call_id](CommandAnswer answer) { settle(call_id, std::move(answer)); }};
    if (!program_(std::move(call))) settle(call_id, reject(command_not_found_text(command)));
  });
}

}  // namespace veldrane::shell
