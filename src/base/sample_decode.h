#pragma once

#include <cstddef>
#include <cstdint>

namespace veldrane {

// A stored sample as a float on the scale of about +-1.0: 16-bit / 32767, 24-bit / 8388607,
// 32-bit * 2^-31 (also in float-tagged files), any other width 0.0. `sample` holds exactly
// bits_per_sample / 8 little-endian bytes.
float decode_sample_f32(const std::uint8_t* sample, std::uint16_t bits_per_sample);

// The same rule applied to a sample's integer value, already sign-extended. Inline, so loops with
// a fixed width decode without a branch per sample.
inline float sample_int_to_f32(std::int32_t value, std::uint16_t bits_per_sample) {
  switch (bits_per_sample) {
    case 16: return static_cast<float>(value) / 32767.0f;
    case 24: return static_cast<float>(value) / 8388607.0f;
    case 32: return static_cast<float>(value) * 0x1p-31f;
    default: return 0.0f;
  }
}

// The signed integer of one stored sample of `Bytes` bytes (2, 3 or 4), little-endian.
template <int Bytes>
inline std::int32_t load_sample_int(const std::uint8_t* p) {
  static_assert(Bytes == 2 || Bytes == 3 || Bytes == 4);
  if constexpr (Bytes == 2) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
  } else if constexpr (Bytes == 3) {
    const std::uint32_t u = (std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 24);
    return static_cast<std::int32_t>(u) >> 8;
  } else {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                                     (std::uint32_t{p[3]} << 24));
  }
}

// Smallest and largest stored integer seen, both starting from 0. Because the decoding rule never
// decreases when the integer grows, decoding these two gives the smallest and largest decoded
// values (starting from 0.0) without decoding every sample.
struct SampleRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
};

// Folds one channel of `frames` interleaved frames into `range`; the channel's sample starts
// `offset` bytes into each frame of `block_align` bytes. Widths other than 16, 24 and 32 leave
// the range untouched (they decode as silence).
void accumulate_sample_range(const std::uint8_t* data, std::size_t frames, std::size_t block_align,
                             std::size_t offset, std::uint16_t bits_per_sample, SampleRange& range);

}  // namespace veldrane
