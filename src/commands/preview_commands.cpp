#include "commands/preview_commands.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>

#include "audio/audio_player.h"
#include "audio/pcm_convert.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "wav/reader/multi_file_reader.h"

namespace veldrane {

namespace {

constexpr std::uint64_t kPreviewSeconds = 10;
// Above any rate a recorder writes: a header claiming more still gets no more than ten seconds of
// this, so a preview's samples stay within tens of megabytes.
constexpr std::uint64_t kMaxPreviewRate = 768'000;
// A preview reads blocks of about this size (whole frames, at least one), large enough to go
// past the reader's own buffer.
constexpr std::size_t kPreviewReadBytes = 4 << 20;

std::uint64_t frames_a_read(std::uint16_t block_align) {
  return std::max<std::size_t>(1, kPreviewReadBytes / std::max<std::size_t>(block_align, 1));
}

// What a preview copies out of the session before it releases the session lock.
struct PreviewSource {
  std::vector<std::filesystem::path> files;
  std::uint64_t total_frames = 0;
  std::vector<std::uint64_t> channels;  // within the card
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;
  SampleEncoding encoding = SampleEncoding::Silent;
};

// Only the exact text "StereoLeft" asks for the channel's pair. A pair that would reach past the
// card's last channel plays that channel alone.
Result<PreviewSource> preview_source(AppState& state, std::uint64_t channel_index, bool stereo_left) {
  return with_session(state, [&](const Session& session) -> Result<PreviewSource> {
    auto location = locate_channel(session, channel_index);
    if (!location) return fail(location.error());
    const WavHeader& format = session.format;
    PreviewSource source;
    source.files = std::move(location->files);
    source.total_frames = location->total_frames;
    source.sample_rate = format.sample_rate;
    source.block_align = format.block_align;
    source.encoding = sample_encoding(format);
    source.channels.push_back(location->channel_in_card);
    if (stereo_left && location->channel_in_card + 1 < format.channels) {
      source.channels.push_back(location->channel_in_card + 1);
    }
    return source;
  });
}

bool is_stereo_left(const std::optional<std::string>& mode) { return mode && *mode == "StereoLeft"; }

// The wanted channels' sample bytes of `frames` whole frames, frame after frame. A sample that
// would lie outside the buffer (a header whose block align is short of its channels) reads as 0.
std::vector<std::uint8_t> pick_channels(std::span<const std::uint8_t> buffer, std::uint64_t frames,
                                        std::uint16_t block_align, const std::vector<std::uint64_t>& channels,
                                        std::uint16_t bytes_per_sample) {
  std::vector<std::uint8_t> picked(frames * channels.size() * bytes_per_sample);
  std::uint8_t* out = picked.data();
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (const std::uint64_t c : channels) {
      const std::uint64_t offset = f * block_align + c * bytes_per_sample;
      if (offset + bytes_per_sample <= buffer.size()) {
        std::copy_n(buffer.data() + offset, bytes_per_sample, out);
      }
      out += bytes_per_sample;
    }
  }
  return picked;
}

// The wanted channels of `frames` whole frames as interleaved floats. Silent samples pick nothing
// either, however wide their header says a sample is.
std::vector<float> channel_samples(std::span<const std::uint8_t> buffer, std::uint64_t frames,
                                   std::uint16_t block_align, const std::vector<std::uint64_t>& channels,
                                   SampleEncoding encoding) {
  if (encoding == SampleEncoding::Silent) return {};
  const auto bytes_per_sample = static_cast<std::uint16_t>(encoded_sample_bytes(encoding));
  return pcm_block_to_f32(pick_channels(buffer, frames, block_align, channels, bytes_per_sample), encoding);
}

// Reads ten seconds from the start frame, a block at a time, and queues them on the player.
VoidResult play_ten_seconds(AppState& state, const PreviewSource& source, std::uint64_t start_frame) {
  auto reader = MultiFileReader::open(source.files);
  if (!reader) return fail(reader.error());
  if (start_frame != 0) {
    auto sought = reader->seek(start_frame);
    if (!sought) {
      return fail(AppError::validation("Preview seek failed at frame " + std::to_string(start_frame) + ": " +
                                       sought.error().full_text()));
    }
  }

  // Sized by the frames the files hold from the start frame on, never by what the header's rate
  // and frame size would make of ten seconds: a damaged header may claim either over a few bytes.
  const std::uint64_t total = reader->total_frames();
  const std::uint64_t left = total > start_frame ? total - start_frame : 0;
  const std::uint64_t wanted =
      std::min(kPreviewSeconds * std::min<std::uint64_t>(source.sample_rate, kMaxPreviewRate), left);
  const std::uint64_t block_frames = std::min(wanted, frames_a_read(source.block_align));
  std::vector<std::uint8_t> block(block_frames * source.block_align);
  std::vector<float> samples;
  if (source.encoding != SampleEncoding::Silent) samples.reserve(wanted * source.channels.size());
  for (std::uint64_t done = 0; done < wanted;) {
    const std::uint64_t asked = std::min(block_frames, wanted - done);
    auto frames = reader->read_frames(block.data(), block.size(), asked);
    if (!frames) return fail(frames.error());
    const std::vector<float> read =
        channel_samples(block, *frames, source.block_align, source.channels, source.encoding);
    samples.insert(samples.end(), read.begin(), read.end());
    done += *frames;
    if (*frames < asked) break;
  }

  auto player = state.lock_player();
  if (!player) return fail(player.error());
  if (!**player) return {};
  return send_play_buffer(***player, std::move(samples), static_cast<std::uint16_t>(source.channels.size()),
                          source.sample_rate);
}

}  // namespace

std::uint64_t frame_at_percent(std::uint64_t total_frames, double position_percent) {
  const double frame = static_cast<double>(total_frames) * (position_percent / 100.0);
  if (!(frame > 0)) return 0;
  if (frame >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frame);
}

void streaming_feeder_thread(std::stop_token stop, FeederInputs inputs) {
  auto reader = MultiFileReader::open(std::move(inputs.files));
  if (!reader) {
    std::fputs(("Streaming feeder: open failed: " + reader.error().full_text() + "\n").c_str(), stderr);
    return;
  }
  if (inputs.start_frame != 0) {
    auto sought = reader->seek(inputs.start_frame);
    if (!sought) {
      std::fputs(("Streaming feeder: seek to frame " + std::to_string(inputs.start_frame) +
                  " failed: " + sought.error().full_text() + "\n")
                     .c_str(),
                 stderr);
      return;
    }
  }
  // Sized by the frames the files hold from the start frame on, as the ten-second preview's block
  // is: a damaged header may claim frames of 65535 bytes over a few bytes.
  const std::uint64_t total = reader->total_frames();
  const std::uint64_t left = total > inputs.start_frame ? total - inputs.start_frame : 0;
  const std::uint64_t chunk_frames = std::min({kChunkFrames, left, frames_a_read(inputs.block_align)});
  std::vector<std::uint8_t> buffer(chunk_frames * inputs.block_align);
  while (true) {
    auto frames = reader->read_frames(buffer.data(), buffer.size(), chunk_frames);
    if (!frames) {
      std::fputs(("Streaming feeder: read error: " + frames.error().full_text() + "\n").c_str(), stderr);
      return;
    }
    if (*frames == 0) return;
    auto chunk = channel_samples(buffer, *frames, inputs.block_align, inputs.channels, inputs.encoding);
    if (!inputs.sender.send(std::move(chunk), stop)) return;
  }
}

VoidResult preview_track(AppState& state, std::uint64_t channel_index, double position_percent,
                         const std::optional<std::string>& mode) {
  auto source = preview_source(state, channel_index, is_stereo_left(mode));
  if (!source) return fail(source.error());
  return play_ten_seconds(state, *source, frame_at_percent(source->total_frames, position_percent));
}

VoidResult preview_at_frame(AppState& state, std::uint64_t channel_index, std::uint64_t start_frame) {
  auto source = preview_source(state, channel_index, false);
  if (!source) return fail(source.error());
  return play_ten_seconds(state, *source, start_frame);
}

VoidResult preview_at_frame_streaming(AppState& state, std::uint64_t channel_index, std::uint64_t start_frame,
                                      const std::optional<std::string>& mode) {
  auto source = preview_source(state, channel_index, is_stereo_left(mode));
  if (!source) return fail(source.error());

  auto [sender, receiver] = make_channel<Chunk>(kChunkQueueLength);
  FeederInputs inputs{std::move(sender), std::move(source->files), std::move(source->channels), start_frame,
                      source->block_align, source->encoding};
  const auto channel_count = static_cast<std::uint16_t>(inputs.channels.size());
  // Without a player to take it, the feeder is asked to stop and waited for on return: it ends
  // at its first send.
  auto feeder = FeederThread::start([inputs = std::move(inputs)](std::stop_token stop) mutable {
    streaming_feeder_thread(std::move(stop), std::move(inputs));
  });
  if (!feeder) return fail(feeder.error());

  auto player = state.lock_player();
  if (!player) return fail(player.error());
  if (!**player) return {};
  AudioPlayer& audio = ***player;
  audio.keep_feeder(std::move(*feeder));
  return send_play_stream(audio, std::move(receiver), channel_count, source->sample_rate);
}

VoidResult stop_preview(AppState& state) {
  auto player = state.lock_player();
  if (!player) return fail(player.error());
  if (!**player) return {};
  return send_stop(***player);
}

std::vector<CommandEntry> preview_command_entries() {
  return {
      {"preview_track", RunKind::Sync,
       takes(arg::index("channelIndex"), arg::float64("positionPercent"), arg::optional_text("mode"))
           .then([](CommandContext& ctx, std::uint64_t channel, double percent, const std::optional<std::string>& mode) {
             return answer_null(preview_track(ctx.state, channel, percent, mode));
           })},
      {"stop_preview", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer { return answer_null(stop_preview(ctx.state)); }},
      {"preview_at_frame", RunKind::Sync,
       takes(arg::index("channelIndex"), arg::frame("startFrame"))
           .then([](CommandContext& ctx, std::uint64_t channel, std::uint64_t start) {
             return answer_null(preview_at_frame(ctx.state, channel, start));
           })},
      {"preview_at_frame_streaming", RunKind::Sync,
       takes(arg::index("channelIndex"), arg::frame("startFrame"), arg::optional_text("mode"))
           .then([](CommandContext& ctx, std::uint64_t channel, std::uint64_t start,
                    const std::optional<std::string>& mode) {
             return answer_null(preview_at_frame_streaming(ctx.state, channel, start, mode));
           })},
  };
}

}  // namespace veldrane
