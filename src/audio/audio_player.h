#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "audio/chunk_queue.h"
#include "base/app_error.h"
#include "base/channel.h"

namespace veldrane {

// A request to the playback thread. It owns its data, which is released with it when it cannot be
// queued or played.
struct PlaybackCommand {
  // Play these interleaved samples from the first one.
  struct PlayBuffer {
    std::vector<float> samples;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
  };
  // Play a streamed source over this chunk queue.
  struct PlayStream {
    ChunkReceiver receiver;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
  };
  struct Stop {};
  struct Shutdown {};

  std::variant<PlayBuffer, PlayStream, Stop, Shutdown> request;
};

using PlaybackSender = Sender<PlaybackCommand>;
using PlaybackReceiver = Receiver<PlaybackCommand>;

// The thread of a streamed preview's feeder. Releasing it asks the feeder to stop and waits for
// it; a running player takes it over so that the preview can play on.
class FeederThread {
 public:
  // Runs `feed(stop_token)`. Audio "Failed to start streaming feeder: {}" when the system refuses
  // the thread.
  template <typename Feed>
  static Result<FeederThread> start(Feed feed) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
      return FeederThread(finished, std::jthread([finished, feed = std::move(feed)](std::stop_token stop) mutable {
                            feed(std::move(stop));
                            finished->store(true);
                          }));
    } catch (const std::system_error& e) {
      return fail(refused(e));
    }
  }

  // The feeder has returned, so releasing the thread does not wait.
  bool finished() const { return finished_->load(); }

 private:
  FeederThread(std::shared_ptr<const std::atomic<bool>> finished, std::jthread thread)
      : finished_(std::move(finished)), thread_(std::move(thread)) {}
  static AppError refused(const std::system_error& e);

  std::shared_ptr<const std::atomic<bool>> finished_;
  std::jthread thread_;
};

// Handle of the playback thread: the sending end of its command queue. It owns the playback thread
// and the feeder threads of streamed previews; releasing it stops them all and waits for them.
class AudioPlayer {
 public:
  AudioPlayer(AudioPlayer&& other) noexcept = default;
  AudioPlayer& operator=(AudioPlayer&& other) = delete;
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;
  ~AudioPlayer();

  // Keeps a feeder until it has finished, joining the ones that already have.
  void keep_feeder(FeederThread feeder);

 private:
  friend Result<AudioPlayer> start_audio_player();
  friend VoidResult send_command(AudioPlayer& player, PlaybackCommand command);
  AudioPlayer(PlaybackSender commands, std::jthread playback)
      : commands_(std::move(commands)), playback_(std::move(playback)) {}

  PlaybackSender commands_;
  std::jthread playback_;  // not joinable once moved from
  std::vector<FeederThread> feeders_;
};

// Starts the playback thread, which opens the default output device itself.
// Audio "Failed to start audio thread: {}" when the system refuses the thread.
Result<AudioPlayer> start_audio_player();

// Queue a request without waiting. Audio "Audio thread error: sending on a closed channel" once the
// playback thread has ended; the refused request's data is released.
VoidResult send_play_buffer(AudioPlayer& player, std::vector<float> samples, std::uint16_t channels,
                            std::uint32_t sample_rate);
VoidResult send_play_stream(AudioPlayer& player, ChunkReceiver receiver, std::uint16_t channels,
                            std::uint32_t sample_rate);
VoidResult send_stop(AudioPlayer& player);
VoidResult send_command(AudioPlayer& player, PlaybackCommand command);

// Release step of the player slot: asks the thread to shut down and empties the slot.
void shutdown_audio_player(std::optional<AudioPlayer>& slot);

// Body of the playback thread: plays one sound at a time until shut down or the queue closes.
void audio_playback_thread(PlaybackReceiver commands);

}  // namespace veldrane
