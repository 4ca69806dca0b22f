#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "base/json_writer.h"
#include "base/sample_decode.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/runtime.h"
#include "peak_cache/peak_cache.h"
#include "wav/reader/wav_header.h"

namespace veldrane {

// ---- Peak cache command ----

// Everything a build needs, copied from the session before its lock is released.
struct PeakBuildJob {
  std::vector<std::filesystem::path> files;
  WavHeader format;
  std::uint64_t channel_in_card = 0;
  std::uint64_t total_frames = 0;
  std::uint64_t key = 0;
  std::uint32_t channel_index = 0;
  std::uint32_t sample_rate = 0;
  std::filesystem::path path;
  std::shared_ptr<ProgressChannel> progress;
};

Result<std::optional<PeakCache>> load_peak_cache_task(const std::filesystem::path& path, std::uint64_t key,
                                                      std::uint32_t channel_index);
struct BuiltPeakCache {
  PeakCache cache;
  bool saved = false;  // its file holds the same cache
};
// Builds, wraps and saves; a failed save is reported on standard error and the cache is kept.
Result<BuiltPeakCache> build_peak_cache_task(const PeakBuildJob& job);

// Makes sure the channel's cache is in memory: from memory, its file, or a build.
VoidResult ensure_peak_cache_for_channel(AppState& state, Runtime& runtime, std::uint64_t channel_index,
                                         const std::shared_ptr<ProgressChannel>& progress);

// The channel's cache for a query: the one in memory, or one dropped over the budget read back
// from its file while the peak data lock is not held. Null when the channel has none. A cache is
// never changed once made, so the query may work on it without the lock.
Result<std::shared_ptr<const PeakCache>> find_peak_cache(AppState& state, std::uint64_t channel_index);

// ---- Waveform queries ----

struct WaveformResult {
  std::vector<float> peaks;
  std::uint64_t total_frames = 0;
  std::uint32_t sample_rate = 0;
  double duration_seconds = 0;
};
void write_json(JsonWriter& out, const WaveformResult& result);

struct WaveformRangeResult {
  std::vector<float> peaks;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
  std::uint64_t frames_per_point = 0;
  std::uint32_t sample_rate = 0;
};
void write_json(JsonWriter& out, const WaveformRangeResult& result);

Result<WaveformResult> generate_waveform(AppState& state, std::uint64_t channel_index, std::uint64_t num_points);
Result<WaveformRangeResult> generate_waveform_range(AppState& state, std::uint64_t channel_index,
                                                    std::uint64_t start_frame, std::uint64_t end_frame,
                                                    std::uint64_t num_points);
Result<AllWaveforms> generate_all_waveforms(AppState& state, std::uint64_t num_points);

// The largest absolute level of every channel of one card at n evenly spaced places; a place the
// files do not reach fails it.
Result<std::vector<std::vector<float>>> compute_overview_peaks(std::vector<std::filesystem::path> files,
                                                               std::uint16_t channels, std::uint16_t block_align,
                                                               SampleEncoding encoding, std::uint64_t total_frames,
                                                               std::uint64_t n);

// ---- Signal edge search ----

// The larger absolute value of a base-level bucket's minimum and maximum.
float bucket_peak(const PeakLevel& base, std::uint64_t bucket);

// The first frame of the last stretch of sound in [scan_start, scan_start + scan_length), where
// quiet gaps shorter than `quiet_run` frames do not end a stretch.
Result<std::optional<std::uint64_t>> edge_fine_scan(std::vector<std::filesystem::path> files,
                                                    std::uint64_t channel_in_card, std::uint16_t block_align,
                                                    SampleEncoding encoding, std::uint64_t scan_start,
                                                    std::uint64_t scan_length, float fine_threshold,
                                                    std::uint64_t quiet_run);

Result<std::optional<std::uint64_t>> find_signal_edge(AppState& state, std::uint64_t channel_index,
                                                      std::uint64_t from_frame,
                                                      const std::optional<std::string>& direction,
                                                      std::optional<float> threshold,
                                                      std::optional<std::uint64_t> search_window_frames);

}  // namespace veldrane
