/*
 * Exposes Updater to the page as the commands "updater|check", "updater|download",
 * "updater|download_and_install" and "updater|install". Each handler reads its arguments at once
 * and rejects bad ones immediately. It then posts the blocking updater call to calls_, which
 * answers with JSON text or a rejection carrying the UpdateError message. The download commands
 * forward progress as JSON records on a channel the page passes in. The service queues the removal
 * of leftover partial updates when built and cancels transfers when destroyed.
 */
#include "shell/updater_commands.h"

#include <memory>

#include "base/json_text.h"

namespace veldrane::shell {

namespace {

using nlohmann::json;
using Respond = PlatformCommands::Respond;

CommandAnswer answer(const updater::UpdateResult<void>& result) {
  // A failure answers with the message only; the kind is not passed to the page.
  if (!result) return reject(result.error().message);
  // Success answers with the JSON text null, since these calls return no value.
  return std::string("null");
}

// An absent value becomes JSON null, so the key is always present in the answer.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string update_json(const updater::UpdateInfo& info) {
  // ordered_json keeps the keys in the order written here.
  nlohmann::ordered_json update;
  update["handle"] = info.handle;
  update["version"] = info.version;
  update["currentVersion"] = info.current_version;
  update["notes"] = optional_text(info.notes);
  update["date"] = optional_text(info.date);
  return json_text(update);
}

// Sends the download's events as records of the channel: {"event": "Started", "data":
// {"contentLength"}}, {"event": "Progress", "data": {"chunkLength"}}, {"event": "Finished"}.
updater::DownloadObserver channel_observer(const std::shared_ptr<ProgressChannel>& channel) {
  return {
      [channel](std::optional<std::uint64_t> length) {
        nlohmann::ordered_json event{{"event", "Started"}};
        // An unannounced length is sent as null.
        event["data"] = {{"contentLength", length ? json(*length) : json(nullptr)}};
        channel->send(event.dump());
      },
      [channel](std::uint64_t bytes) {
        nlohmann::ordered_json event{{"event", "Progress"}};
        event["data"] = {{"chunkLength", bytes}};
        channel->send(event.dump());
      },
      [channel] { channel->send(R"({"event":"Finished"})"); },
  };
}

}  // namespace

UpdaterService::UpdaterService(updater::UpdaterConfig config) : updater_(std::move(config)) {
  // The cleanup is queued on calls_ like the commands; its count of removed files is discarded.
  calls_.post([this] { updater_.remove_leftover_updates(); });
}

// Cancelling sets the flag every fetch reads, so a download under way ends with the cancelled
// error.
UpdaterService::~UpdaterService() { updater_.cancel(); }

void UpdaterService::add_commands(PlatformCommands& commands) {
  commands.add("updater|check", [this](const json&, Respond respond) {
    calls_.post([this, respond = std::move(respond)] {
      auto found = updater_.check();
      if (!found) return respond(reject(found.error().message));
      // A check that finds nothing newer answers null.
      respond(*found ? update_json(**found) : std::string("null"));
    });
  });

  // The download commands take {handle, onEvent}. The channel is let go before the call is
  // answered, so the page sees every event, "Finished" last, before the answer.
  enum class Step { Download, DownloadAndInstall };
  // The helper is captured by reference but only called inside add_commands. Each registered
  // handler copies name and step, because it outlives this function.
  auto add_download = [&](std::string name, Step step) {
    commands.add_with_channels(name, [this, name, step](const json& args, Respond respond,
                                                        const ChannelResolver& channels) {
      const ArgReader reader(name, args, channels);
      auto handle = reader.index("handle");
      if (!handle) return respond(reject(handle.error()));
      auto channel = reader.progress_channel("onEvent");
      if (!channel) return respond(reject(channel.error()));
      // The lambda is mutable so the captured channel can be reset inside it before the call is
      // answered.
      calls_.post([this, step, handle = *handle, channel = std::move(*channel), respond = std::move(respond)]() mutable {
        auto result = [&] {
          // The observer's callbacks each hold a copy of the channel pointer. Keeping the observer
          // inside this inner lambda destroys those copies when it returns, so the reset below
          // drops the task's last own reference before respond.
          const auto observer = channel_observer(channel);
          return step == Step::Download ? updater_.download(handle, observer)
                                        : updater_.download_and_install(handle, observer);
        }();
        channel.reset();
        respond(answer(result));
      });
    });
  };
  add_download("updater|download", Step::Download);
  add_download("updater|download_and_install", Step::DownloadAndInstall);

  commands.add("updater|install", [this](const json& args, Respond respond) {
    // Install takes no channel, so its reader is built without a channel resolver.
    const ArgReader reader("updater|install", args);
    auto handle = reader.index("handle");
    if (!handle) return respond(reject(handle.error()));
    // The handle is read before posting, so a missing or bad handle is rejected without waiting in
    // the queue.
    calls_.post([this, handle = *handle, respond = std::move(respond)] { respond(answer(updater_.install(handle))); });
  });
}

}  // namespace veldrane::shell
