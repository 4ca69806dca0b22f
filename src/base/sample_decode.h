#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace veldrane {

// How stored samples become floats on the scale of about +-1.0.
enum class SampleEncoding : std::uint8_t {
  Silent,   // widths other than 16, 24 and 32 bits: every sample is 0.0
  Int16,    // signed, / 32767
  Int24,    // signed, sign-extended, / 8388607
  Int32,    // signed, * 2^-31
  Float32,  // IEEE float: its own value, NaN as 0.0, clipped to [-1, 1]
};

// The encoding of samples `bits_per_sample` wide in a file whose format says IEEE float or not.
// Only 32-bit samples are read as floats; every other width keeps its integer rule.
constexpr SampleEncoding sample_encoding(std::uint16_t bits_per_sample, bool ieee_float) {
  switch (bits_per_sample) {
    case 16: return SampleEncoding::Int16;
    case 24: return SampleEncoding::Int24;
    case 32: return ieee_float ? SampleEncoding::Float32 : SampleEncoding::Int32;
    default: return SampleEncoding::Silent;
  }
}

// Bytes of one stored sample; 0 for Silent, whose samples are never read.
constexpr std::size_t encoded_sample_bytes(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Int16: return 2;
    case SampleEncoding::Int24: return 3;
    case SampleEncoding::Int32:
    case SampleEncoding::Float32: return 4;
    case SampleEncoding::Silent: break;
  }
  return 0;
}

// The encoding to read channel `channel_in_card` of frames `block_align` bytes long with: a sample
// that would not lie inside its frame (a header whose block align is short of its channels) is
// never read, and its channel counts as silence.
constexpr SampleEncoding readable_encoding(std::uint64_t channel_in_card, std::size_t block_align,
                                           SampleEncoding encoding) {
  const std::uint64_t bytes = encoded_sample_bytes(encoding);
  return channel_in_card * bytes + bytes <= block_align ? encoding : SampleEncoding::Silent;
}

// One stored sample as a float. `sample` holds exactly encoded_sample_bytes(encoding)
// little-endian bytes.
float decode_sample_f32(const std::uint8_t* sample, SampleEncoding encoding);

// A stored float as the waveforms, the edge search and previews take it: a NaN is silence and
// anything beyond full scale, the infinities included, is full scale.
inline float shown_float_sample(float value) {
  return value == value ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
}

// The sample as a signed integer that orders as the decoded values do: the stored integer, or for
// a float its sign and magnitude as a two's complement integer (a NaN as 0). Inline, so loops
// with a fixed encoding decode without a branch per sample.
template <SampleEncoding Encoding>
inline std::int32_t load_sample_int(const std::uint8_t* p) {
  static_assert(Encoding != SampleEncoding::Silent);
  if constexpr (Encoding == SampleEncoding::Int16) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
  } else if constexpr (Encoding == SampleEncoding::Int24) {
    const std::uint32_t u = (std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 24);
    return static_cast<std::int32_t>(u) >> 8;
  } else {
    const std::uint32_t u =
        std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    if constexpr (Encoding == SampleEncoding::Int32) {
      return static_cast<std::int32_t>(u);
    } else {
      constexpr std::uint32_t kInfinityBits = 0x7F800000u;  // magnitudes above it are NaNs
      const std::uint32_t magnitude = u & 0x7FFFFFFFu;
      const std::uint32_t ordered = u >> 31 != 0 ? 0u - magnitude : magnitude;
      return magnitude > kInfinityBits ? 0 : static_cast<std::int32_t>(ordered);
    }
  }
}

// The decoded value of such an integer.
inline float sample_int_to_f32(std::int32_t value, SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Int16: return static_cast<float>(value) / 32767.0f;
    case SampleEncoding::Int24: return static_cast<float>(value) / 8388607.0f;
    case SampleEncoding::Int32: return static_cast<float>(value) * 0x1p-31f;
    case SampleEncoding::Float32: {
      const auto u = static_cast<std::uint32_t>(value);
      return shown_float_sample(std::bit_cast<float>(value < 0 ? 0x80000000u | (0u - u) : u));
    }
    case SampleEncoding::Silent: break;
  }
  return 0.0f;
}

// Smallest and largest sample integer seen, both starting from 0. Because decoding never
// decreases when the integer grows, decoding these two gives the smallest and largest decoded
// values (starting from 0.0) without decoding every sample.
struct SampleRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
};

// Folds one channel of `frames` interleaved frames into `range`; the channel's sample starts
// `offset` bytes into each frame of `block_align` bytes. Silent samples leave the range untouched.
void accumulate_sample_range(const std::uint8_t* data, std::size_t frames, std::size_t block_align,
                             std::size_t offset, SampleEncoding encoding, SampleRange& range);

}  // namespace veldrane
