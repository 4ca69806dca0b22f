#pragma once

#include <cstdint>
#include <vector>

namespace veldrane {

struct PeakLevel {
  std::vector<float> peaks;  // min, max per point
  std::uint32_t frames_per_point = 0;
};

struct PeakCache {
  std::vector<PeakLevel> levels;
  std::uint64_t key = 0;
  std::uint64_t total_frames = 0;
  std::uint32_t channel_index = 0;
  std::uint32_t sample_rate = 0;
};

struct AllWaveforms {};

}  // namespace veldrane
