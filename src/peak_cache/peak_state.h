#pragma once

#include <cstdint>
#include <optional>

#include "peak_cache/peak_cache.h"
#include "peak_cache/peak_cache_map.h"

namespace veldrane {

// A number never given out before; every PeakState made takes one.
std::uint64_t next_peak_state_generation();

// The peak data part of the application state.
struct PeakState {
  std::optional<AllWaveforms> all_waveforms;
  PeakCacheMap peak_caches;
  // Tells a request that started before a session load that the map it would fill was replaced.
  std::uint64_t generation = next_peak_state_generation();
};

}  // namespace veldrane
