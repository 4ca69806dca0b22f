#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "audio/chunk_queue.h"
#include "base/app_error.h"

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

struct PlaybackQueueState;

// The receiving end of the playback command queue, owned by the playback thread.
class PlaybackReceiver {
 public:
  explicit PlaybackReceiver(std::shared_ptr<PlaybackQueueState> state) : state_(std::move(state)) {}
  PlaybackReceiver(PlaybackReceiver&&) noexcept = default;
  PlaybackReceiver& operator=(PlaybackReceiver&&) = delete;
  ~PlaybackReceiver();

  // Waits for the next command; nothing once the queue is empty and its sending end is gone.
  std::optional<PlaybackCommand> receive();

 private:
  std::shared_ptr<PlaybackQueueState> state_;
};

// Handle of the playback thread: the sending end of its command queue. Releasing it asks the
// thread to shut down.
class AudioPlayer {
 public:
  AudioPlayer(AudioPlayer&& other) noexcept = default;
  AudioPlayer& operator=(AudioPlayer&& other) noexcept;
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;
  ~AudioPlayer();

 private:
  friend Result<AudioPlayer> start_audio_player();
  friend VoidResult send_command(AudioPlayer& player, PlaybackCommand command);
  explicit AudioPlayer(std::shared_ptr<PlaybackQueueState> state) : state_(std::move(state)) {}
  void release();

  std::shared_ptr<PlaybackQueueState> state_;
};

// Starts the detached playback thread, which opens the default output device itself.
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
