/*
 * Runs audio playback on a thread of its own, fed through a command channel. AudioPlayer holds the
 * sending end, the playback thread and the feeder threads of streamed previews, and the send_
 * functions wrap each request in a PlaybackCommand. The playback thread opens the default device
 * itself and keeps at most one sink, replacing it for each play request. Tear-down releases the
 * feeders, queues Shutdown, closes the channel and joins, in that order.
 */
#include "audio/audio_player.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "audio/audio_output.h"
#include "audio/streaming_source.h"

namespace veldrane {

namespace {

// Puts the text and its newline on stderr in a single call.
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
  // An empty result means the channel has closed, which ends the loop just as Shutdown does.
  while (auto command = commands.receive()) {
    auto& request = command->request;
    if (std::holds_alternative<PlaybackCommand::Shutdown>(request)) break;
    if (std::holds_alternative<PlaybackCommand::Stop>(request)) {
      // The sink is silenced before it is released. With no current sink, nothing happens.
      if (current) current->stop();
      current.reset();
    } else if (auto* buffer = std::get_if<PlaybackCommand::PlayBuffer>(&request)) {
      auto sink = open_sink(output, current, buffer->channels, buffer->sample_rate);
      // The current sink is already gone, so a failure leaves silence, and the request's samples
      // are released with the command.
      if (!sink) continue;
      sink->append(std::move(buffer->samples));
      current = std::move(sink);
    } else if (auto* stream = std::get_if<PlaybackCommand::PlayStream>(&request)) {
      auto sink = open_sink(output, current, stream->channels, stream->sample_rate);
      if (!sink) continue;
      // The sink's output thread pulls this source, so waiting for chunks does not block this
      // loop.
      sink->append(std::make_unique<StreamingSource>(std::move(stream->receiver), stream->channels,
                                                     stream->sample_rate));
      current = std::move(sink);
    }
  }
}

}  // namespace

AppError FeederThread::refused(const std::system_error& e) {
  return AppError::audio("Failed to start streaming feeder: " + std::string(e.what()));
}

AudioPlayer::~AudioPlayer() {
  // A moved-from player has no joinable thread and nothing to stop.
  if (!playback_.joinable()) return;
  // Feeders first; releasing each asks it to stop, which wakes one waiting for room in its queue.
  feeders_.clear();
  (void)send_command(*this, PlaybackCommand{PlaybackCommand::Shutdown{}});
  commands_.close();
  playback_.join();
}

void AudioPlayer::keep_feeder(FeederThread feeder) {
  // Finished feeders are dropped first, and their threads join without waiting, so the list does
  // not keep growing.
  std::erase_if(feeders_, [](const FeederThread& kept) { return kept.finished(); });
  feeders_.push_back(std::move(feeder));
}

Result<AudioPlayer> start_audio_player() {
  auto [sender, receiver] = make_channel<PlaybackCommand>();
  try {
    return AudioPlayer(std::move(sender), std::jthread(audio_playback_thread, std::move(receiver)));
  } catch (const std::system_error& e) {
    return fail(AppError::audio("Failed to start audio thread: " + std::string(e.what())));
  }
}

VoidResult send_command(AudioPlayer& player, PlaybackCommand command) {
  if (player.commands_.send(std::move(command))) return {};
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
  // Opening the device here keeps the AudioOutput on the one thread that uses it.
  auto output = AudioOutput::open_default();
  if (!output) {
    print_line("Failed to open audio output: " + output.error());
    return;
  }
  serve(commands, *output);
}

}  // namespace veldrane
