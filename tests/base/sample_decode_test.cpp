#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/sample_decode.h"

namespace veldrane {
namespace {

struct DecodeCase {
  std::vector<std::uint8_t> bytes;
  std::uint16_t bits;
  float expected;
};

TEST(DecodeSample, FullScaleValuesOfEveryWidth) {
  const DecodeCase cases[] = {
      {{0x00, 0x80}, 16, -1.0000305f},
      {{0xff, 0x7f}, 16, 1.0f},
      {{0xff, 0xff}, 16, -1.0f / 32767.0f},
      {{0x00, 0x00, 0x80}, 24, -1.0000001f},
      {{0xff, 0xff, 0x7f}, 24, 1.0f},
      {{0x01, 0x00, 0x00}, 24, 1.0f / 8388607.0f},
      {{0xff, 0xff, 0xff}, 24, -1.0f / 8388607.0f},
      {{0x00, 0x00, 0x00, 0x80}, 32, -1.0f},
      {{0xff, 0xff, 0xff, 0x7f}, 32, 1.0f},
      {{0x00, 0x00, 0x80, 0x3f}, 32, 1065353216.0f / 2147483648.0f},  // the float 1.0 read as an integer
      {{0x7f}, 8, 0.0f},
      {{0xff}, 8, 0.0f},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, 40, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_sample_f32(c.bytes.data(), c.bits), c.expected) << "bits " << c.bits;
  }
}

TEST(DecodeSample, RangeOfIntegersDecodesToTheRangeOfDecodedValues) {
  std::mt19937 random(7);
  for (std::uint16_t bits : {16, 24, 32}) {
    const std::size_t bytes = bits / 8;
    const std::size_t channels = 5;
    const std::size_t block_align = bytes * channels;
    const std::size_t frames = 997;
    std::vector<std::uint8_t> data(frames * block_align);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    for (std::size_t channel = 0; channel < channels; ++channel) {
      float lo = 0.0f;
      float hi = 0.0f;
      for (std::size_t f = 0; f < frames; ++f) {
        const float v = decode_sample_f32(data.data() + f * block_align + channel * bytes, bits);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      SampleRange range;
      accumulate_sample_range(data.data(), frames, block_align, channel * bytes, bits, range);
      EXPECT_EQ(sample_int_to_f32(range.min, bits), lo) << bits << " bits, channel " << channel;
      EXPECT_EQ(sample_int_to_f32(range.max, bits), hi) << bits << " bits, channel " << channel;
    }
  }
}

TEST(DecodeSample, AllPositiveChannelKeepsMinimumZero) {
  const std::vector<std::uint8_t> data = {0x10, 0x00, 0x20, 0x00, 0x30, 0x00};
  SampleRange range;
  accumulate_sample_range(data.data(), 3, 2, 0, 16, range);
  EXPECT_EQ(range.min, 0);
  EXPECT_EQ(range.max, 0x30);
  SampleRange silent;
  accumulate_sample_range(data.data(), 3, 2, 0, 8, silent);
  EXPECT_EQ(silent.min, 0);
  EXPECT_EQ(silent.max, 0);
}

}  // namespace
}  // namespace veldrane
