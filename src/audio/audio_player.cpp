#include "audio/audio_player.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "audio/audio_output.h"
#include "audio/streaming_source.h"

namespace veldrane {

struct PlaybackQueueState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<PlaybackCommand> commands;  // the members below are guarded by mutex
  bool sender_alive = true;
  bool receiver_alive = true;
};

namespace {

void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
}

// Replaces the current sound: the old sink is stopped and released before the new one is made, so
// a failed sink leaves silence. Returns the new sink, or nothing after printing why.
std::optional<Sink> open_sink(AudioOutput& output, std::optional<Sink>& current, std::uint16_t channels,
                              std::uint32_t sample_rate) {
  current.reset();
  auto sink = output.make_sink(channels, sample_rate);
  if (!sink) {
    print_line("Failed to create audio sink: " + sink.error());
    return std::nullopt;
  }
  return std::move(*sink);
}

// Plays the queue's commands until Shutdown or until the queue closes.
void serve(PlaybackReceiver& commands, AudioOutput& output) {
  std::optional<Sink> current;
  while (auto command = commands.receive()) {
    auto& request = command->request;
    if (std::holds_alternative<PlaybackCommand::Shutdown>(request)) break;
    if (std::holds_alternative<PlaybackCommand::Stop>(request)) {
      if (current) current->stop();
      current.reset();
    } else if (auto* buffer = std::get_if<PlaybackCommand::PlayBuffer>(&request)) {
      auto sink = open_sink(output, current, buffer->channels, buffer->sample_rate);
      if (!sink) continue;
      sink->append(std::move(buffer->samples));
      current = std::move(sink);
    } else if (auto* stream = std::get_if<PlaybackCommand::PlayStream>(&request)) {
      auto sink = open_sink(output, current, stream->channels, stream->sample_rate);
      if (!sink) continue;
      sink->append(std::make_unique<StreamingSource>(std::move(stream->receiver), stream->channels,
                                                     stream->sample_rate));
      current = std::move(sink);
    }
  }
}

}  // namespace

PlaybackReceiver::~PlaybackReceiver() {
  if (!state_) return;
  std::deque<PlaybackCommand> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->commands);
  }
}

std::optional<PlaybackCommand> PlaybackReceiver::receive() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->arrived.wait(lock, [this] { return !state_->commands.empty() || !state_->sender_alive; });
  if (state_->commands.empty()) return std::nullopt;
  PlaybackCommand command = std::move(state_->commands.front());
  state_->commands.pop_front();
  return command;
}

AudioPlayer& AudioPlayer::operator=(AudioPlayer&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AudioPlayer::~AudioPlayer() { release(); }

void AudioPlayer::release() {
  if (!state_) return;
  (void)send_command(*this, PlaybackCommand{PlaybackCommand::Shutdown{}});
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->sender_alive = false;
  }
  state_->arrived.notify_one();
  state_.reset();
}

Result<AudioPlayer> start_audio_player() {
  auto state = std::make_shared<PlaybackQueueState>();
  try {
    std::thread(audio_playback_thread, PlaybackReceiver(state)).detach();
  } catch (const std::system_error& e) {
    return fail(AppError::audio("Failed to start audio thread: " + std::string(e.what())));
  }
  return AudioPlayer(std::move(state));
}

VoidResult send_command(AudioPlayer& player, PlaybackCommand command) {
  auto& state = *player.state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.receiver_alive) {
      state.commands.push_back(std::move(command));
      state.arrived.notify_one();
      return {};
    }
  }
  return fail(AppError::audio("Audio thread error: sending on a closed channel"));
}

VoidResult send_play_buffer(AudioPlayer& player, std::vector<float> samples, std::uint16_t channels,
                            std::uint32_t sample_rate) {
  return send_command(player, PlaybackCommand{PlaybackCommand::PlayBuffer{std::move(samples), channels, sample_rate}});
}

VoidResult send_play_stream(AudioPlayer& player, ChunkReceiver receiver, std::uint16_t channels,
                            std::uint32_t sample_rate) {
  return send_command(player, PlaybackCommand{PlaybackCommand::PlayStream{std::move(receiver), channels, sample_rate}});
}

VoidResult send_stop(AudioPlayer& player) { return send_command(player, PlaybackCommand{PlaybackCommand::Stop{}}); }

void shutdown_audio_player(std::optional<AudioPlayer>& slot) { slot.reset(); }

void audio_playback_thread(PlaybackReceiver commands) {
  auto output = AudioOutput::open_default();
  if (!output) {
    print_line("Failed to open audio output: " + output.error());
    return;
  }
  serve(commands, *output);
}

}  // namespace veldrane
