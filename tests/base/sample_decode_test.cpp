/*
 * Checks sample decoding against exact expected floats. decode_sample_f32 is run on single samples
 * whose encoding sample_encoding picks from a bit width and a float flag. accumulate_sample_range
 * is then run on interleaved frames; its integer minimum and maximum, turned back by
 * sample_int_to_f32, must equal the extremes found by decoding each sample alone. Ranges start at
 * zero and keep growing across calls on the same SampleRange, and a Silent encoding leaves them at
 * zero.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/sample_decode.h"

namespace veldrane {
namespace {

// One single-sample case: the bytes lowest first, the width and float flag handed to
// sample_encoding, and the value that EXPECT_EQ must match exactly, with no tolerance.
struct DecodeCase {
  std::vector<std::uint8_t> bytes;
  std::uint16_t bits;
  bool ieee_float;
  float expected;
};

// Lays out the float's bit pattern lowest byte first, the order the literal byte lists use, so
// 1.0f gives {0x00, 0x00, 0x80, 0x3f} as in the integer case below.
std::vector<std::uint8_t> stored_float(float value) {
  const auto u = std::bit_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}

// Integers by their width, whatever the format says, except 32-bit floats: their own value, NaN as
// silence, clipped to full scale.
TEST(DecodeSample, FullScaleValuesOfEveryWidthAndFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  // Worked values: 16-bit 0x8000 is -32768, and -32768 / 32767 gives -1.0000305; 24-bit 0x800000
  // over 8388607 gives -1.0000001; 32-bit integers reach exactly -1.0 and 1.0. Widths of 8, 40 and
  // 64 bits decode to zero, with or without the float flag.
  const DecodeCase cases[] = {
      {{0x00, 0x80}, 16, false, -1.0000305f},
      {{0xff, 0x7f}, 16, false, 1.0f},
      {{0xff, 0xff}, 16, true, -1.0f / 32767.0f},
      {{0x00, 0x00, 0x80}, 24, false, -1.0000001f},
      {{0xff, 0xff, 0x7f}, 24, true, 1.0f},
      {{0x01, 0x00, 0x00}, 24, false, 1.0f / 8388607.0f},
      {{0xff, 0xff, 0xff}, 24, false, -1.0f / 8388607.0f},
      {{0x00, 0x00, 0x00, 0x80}, 32, false, -1.0f},
      {{0xff, 0xff, 0xff, 0x7f}, 32, false, 1.0f},
      {{0x00, 0x00, 0x80, 0x3f}, 32, false, 1065353216.0f / 2147483648.0f},  // the float 1.0 read as an integer
      {stored_float(1.0f), 32, true, 1.0f},
      {stored_float(-0.6182f), 32, true, -0.6182f},
      {stored_float(0.0038f), 32, true, 0.0038f},
      {stored_float(std::numeric_limits<float>::denorm_min()), 32, true, std::numeric_limits<float>::denorm_min()},
      {stored_float(1.5f), 32, true, 1.0f},
      {stored_float(-2.0f), 32, true, -1.0f},
      {stored_float(inf), 32, true, 1.0f},
      {stored_float(-inf), 32, true, -1.0f},
      {stored_float(std::numeric_limits<float>::quiet_NaN()), 32, true, 0.0f},
      {{0x01, 0x00, 0xc0, 0xff}, 32, true, 0.0f},  // a negative NaN with a payload
      {{0x01, 0x00, 0x80, 0x7f}, 32, true, 0.0f},  // a signalling NaN
      {{0x7f}, 8, false, 0.0f},
      {{0xff}, 8, true, 0.0f},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, 40, false, 0.0f},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 64, true, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_sample_f32(c.bytes.data(), sample_encoding(c.bits, c.ieee_float)), c.expected)
        << "bits " << c.bits << (c.ieee_float ? ", float" : "");
  }
}

// Random bytes, so the floats include every class of value (NaNs and infinities too).
TEST(DecodeSample, RangeOfSampleIntegersDecodesToTheRangeOfDecodedValues) {
  std::mt19937 random(7);
  for (const SampleEncoding encoding :
       {SampleEncoding::Int16, SampleEncoding::Int24, SampleEncoding::Int32, SampleEncoding::Float32}) {
    const std::size_t bytes = encoded_sample_bytes(encoding);
    const std::size_t channels = 5;
    // One frame holds every channel's sample side by side, e.g. 3 * 5 = 15 bytes for Int24.
    const std::size_t block_align = bytes * channels;
    const std::size_t frames = 997;
    std::vector<std::uint8_t> data(frames * block_align);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    for (std::size_t channel = 0; channel < channels; ++channel) {
      // Both start at zero, as a fresh SampleRange does, so the comparison also holds for a
      // channel that stays positive or stays negative.
      float lo = 0.0f;
      float hi = 0.0f;
      for (std::size_t f = 0; f < frames; ++f) {
        // The sample of frame f and this channel lies f whole frames in, then channel * bytes
        // within the frame, the same offset that is given to accumulate_sample_range.
        const float v = decode_sample_f32(data.data() + f * block_align + channel * bytes, encoding);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      SampleRange range;
      accumulate_sample_range(data.data(), frames, block_align, channel * bytes, encoding, range);
      // The range keeps integers, so both ends are converted back before they are compared with
      // the decoded extremes.
      EXPECT_EQ(sample_int_to_f32(range.min, encoding), lo) << bytes << " bytes, channel " << channel;
      EXPECT_EQ(sample_int_to_f32(range.max, encoding), hi) << bytes << " bytes, channel " << channel;
    }
  }
}

// Three 16-bit samples 0x10, 0x20 and 0x30: the maximum follows them, but the minimum stays at its
// starting zero; with Silent, both ends remain zero.
TEST(DecodeSample, AllPositiveChannelKeepsMinimumZero) {
  const std::vector<std::uint8_t> data = {0x10, 0x00, 0x20, 0x00, 0x30, 0x00};
  SampleRange range;
  accumulate_sample_range(data.data(), 3, 2, 0, SampleEncoding::Int16, range);
  EXPECT_EQ(range.min, 0);
  EXPECT_EQ(range.max, 0x30);
  SampleRange silent;
  accumulate_sample_range(data.data(), 3, 2, 0, SampleEncoding::Silent, silent);
  EXPECT_EQ(silent.min, 0);
  EXPECT_EQ(silent.max, 0);
}

// A float channel that never goes below zero, NaNs among its samples, keeps its minimum at zero,
// and an infinity makes full scale.
TEST(DecodeSample, FloatChannelRangeIgnoresNaNAndClipsInfinity) {
  std::vector<std::uint8_t> data;
  for (float value : {0.25f, std::numeric_limits<float>::quiet_NaN(), 0.5f, -0.0f,
                      std::numeric_limits<float>::infinity()}) {
    const auto bytes = stored_float(value);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  SampleRange range;
  // Only the first four frames are read here: the NaN is skipped and -0.0 compares equal to 0.0,
  // so the minimum reads 0 and the maximum 0.5.
  accumulate_sample_range(data.data(), 4, 4, 0, SampleEncoding::Float32, range);
  EXPECT_EQ(sample_int_to_f32(range.min, SampleEncoding::Float32), 0.0f);
  EXPECT_EQ(sample_int_to_f32(range.max, SampleEncoding::Float32), 0.5f);
  // The same range is accumulated again, now over all five frames: the infinity at the end lifts
  // the maximum to full scale, 1.0.
  accumulate_sample_range(data.data(), 5, 4, 0, SampleEncoding::Float32, range);
  EXPECT_EQ(sample_int_to_f32(range.max, SampleEncoding::Float32), 1.0f);
}

}  // namespace
}  // namespace veldrane
