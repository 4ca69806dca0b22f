#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/chunk_queue.h"
#include "base/app_error.h"
#include "base/sample_decode.h"

namespace veldrane {

class AppState;

// Chunks of up to this many frames (fewer where so many would pass a preview's read size) go from
// a feeder to its streamed source, at most kChunkQueueLength of them waiting at a time.
inline constexpr std::uint64_t kChunkFrames = 4096;
inline constexpr std::size_t kChunkQueueLength = 4;

// Everything a feeder thread needs, copied from the session so that it takes no lock.
struct FeederInputs {
  ChunkSender sender;
  std::vector<std::filesystem::path> files;
  std::vector<std::uint64_t> channels;  // within the card
  std::uint64_t start_frame = 0;
  std::uint16_t block_align = 0;
  SampleEncoding encoding = SampleEncoding::Silent;
};

// Body of a feeder thread: reads the card from the start frame, keeps the wanted channels and
// sends them as float chunks until the data ends, the receiver goes away or `stop` is requested.
// Failures go to standard error only.
void streaming_feeder_thread(std::stop_token stop, FeederInputs inputs);

// Ten seconds of a channel, or of a "StereoLeft" pair, from a percentage of its card's length.
VoidResult preview_track(AppState& state, std::uint64_t channel_index, double position_percent,
                         const std::optional<std::string>& mode);
// Ten seconds of one channel from a frame.
VoidResult preview_at_frame(AppState& state, std::uint64_t channel_index, std::uint64_t start_frame);
// A channel or pair from a frame to the end of the card, read ahead by a feeder thread.
VoidResult preview_at_frame_streaming(AppState& state, std::uint64_t channel_index, std::uint64_t start_frame,
                                      const std::optional<std::string>& mode);
VoidResult stop_preview(AppState& state);

// The frame at a percentage of a card's frames, truncated toward zero and saturated.
std::uint64_t frame_at_percent(std::uint64_t total_frames, double position_percent);

}  // namespace veldrane
