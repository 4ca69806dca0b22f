#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/json_writer.h"
#include "wav/reader/wav_header.h"

namespace veldrane {

class ProgressChannel;

// Frames per point of each level, base level first; each is four times the one before.
inline constexpr std::array<std::uint32_t, 8> kPeakLevelFramesPerPoint = {16,    64,    256,   1024,
                                                                          4096,  16384, 65536, 262144};

// One resolution of one channel.
struct PeakLevel {
  std::vector<float> peaks;  // min, max per point
  std::uint32_t frames_per_point = 0;

  std::uint64_t points() const { return peaks.size() / 2; }
};

// The peak data of one channel; immutable once made.
struct PeakCache {
  std::vector<PeakLevel> levels;  // base level first
  std::uint64_t key = 0;          // session key of the session the cache belongs to
  std::uint64_t total_frames = 0; // frames of the card that holds the channel
  std::uint32_t channel_index = 0;
  std::uint32_t sample_rate = 0;
};

// The overview of every channel, one list of largest absolute levels per channel.
struct AllWaveforms {
  std::vector<std::vector<float>> peaks;
  std::uint64_t num_points = 0;
  std::uint64_t total_frames = 0;
};
void write_json(JsonWriter& out, const AllWaveforms& overview);

// One progress message of a peak cache request.
struct PeakProgress {
  std::uint32_t channel_index = 0;
  std::string_view stage;  // "loading", "computing" or "done"
  std::uint64_t frames_done = 0;
  std::uint64_t total_frames = 0;
  float percent = 0.0f;
  bool cache_hit = false;
};
void write_json(JsonWriter& out, const PeakProgress& progress);

// Sends one record; an undeliverable record is dropped. A null channel sends nothing.
void send_peak_progress(ProgressChannel* channel, const PeakProgress& progress);

// frames_done / total_frames * 100 in single precision; 0.0 for a total of 0.
float peak_progress_percent(std::uint64_t frames_done, std::uint64_t total_frames);

// The eight levels of the table, each without points.
std::vector<PeakLevel> empty_peak_levels();

// Reads one channel of one card once, from its first frame to its last, and makes all eight
// levels. Reports "computing" progress for `channel_index` on `progress` (may be null).
Result<std::vector<PeakLevel>> build_peak_cache(std::vector<std::filesystem::path> files, const WavHeader& format,
                                                std::uint64_t channel_in_card, std::uint64_t total_frames,
                                                ProgressChannel* progress, std::uint32_t channel_index);

// The answer of a query: 2 * n values (min, max per point) and the frames they cover.
struct PeakQuery {
  std::vector<float> peaks;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
};

// n points over [start, end) from the level whose points best fit the frames per output point;
// n 0 counts as 1 and is capped at 5,000,000. The covered range is snapped outward to whole points.
PeakQuery query_peaks(const PeakCache& cache, std::uint64_t start, std::uint64_t end, std::uint64_t n);

inline constexpr std::uint64_t kMaxQueryPoints = 5'000'000;

}  // namespace veldrane
