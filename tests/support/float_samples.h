#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace veldrane::float_samples {

inline float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Stored values of a 32-bit float recording that reach every rule of its decoding: ordinary
// samples, zeros of both signs, full scale, values beyond it, infinities, NaNs of both signs with
// payloads, the smallest and largest magnitudes, and values exactly half a step of the 24- and
// 32-bit outputs away from a whole step.
inline const std::vector<float>& values() {
  static const std::vector<float> list = {
      0.0038f, -0.6182f, -0.0417f, 0.9124f, 0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -2.0f,
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      from_bits(0x7FC00000u), from_bits(0xFFC00001u), from_bits(0x7F800001u),
      std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
      0.99999994f, -0.99999994f, 0x1.8p-23f, -0x1.8p-23f, 0x1p-24f, -0x1p-24f, 0x1.4p-30f, -0x1.4p-30f,
      0.25f, -0.5f};
  return list;
}

// The value the fixture stores for a channel at a frame: each channel walks the list from its own
// place, so channels differ and every value meets every channel.
inline float value_at(std::uint64_t channel, std::uint64_t frame) {
  return values()[(frame + 7 * channel) % values().size()];
}

// The bit pattern of `value`, as the fixture's sample function returns it.
inline std::int32_t stored(float value) { return std::bit_cast<std::int32_t>(value); }

// A stored float as waveforms, the edge search and previews take it: NaN as silence, everything
// else clipped to full scale.
inline float shown(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f); }

// A stored float in a `bits`-wide integer output (24 or 32): scaled by 2^(bits - 1), rounded to the
// nearest integer (halves away from zero), clipped to the output's range; NaN as 0.
inline std::int64_t as_integer(float value, int bits) {
  if (std::isnan(value)) return 0;
  const double scaled = std::round(std::ldexp(static_cast<double>(value), bits - 1));
  const double top = std::ldexp(1.0, bits - 1);
  return static_cast<std::int64_t>(std::clamp(scaled, -top, top - 1));
}

}  // namespace veldrane::float_samples
