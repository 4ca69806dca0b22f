#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "peak_cache/peak_cache.h"

namespace veldrane {

// The peak data part of the application state.
struct PeakState {
  std::optional<AllWaveforms> all_waveforms;
  std::map<std::uint64_t, std::shared_ptr<const PeakCache>> peak_caches;
};

}  // namespace veldrane
