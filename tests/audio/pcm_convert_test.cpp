/*
 * Table-driven checks of pcm_block_to_f32, which decodes little-endian PCM bytes into floats. The
 * expected values show 16- and 24-bit integers divided by their positive maximum, 32767 and
 * 8388607, so the most negative code lands slightly below -1. 32-bit integers stay within ±1. In
 * each width, bytes left over after the last whole sample are dropped. The float case expects NaN
 * read as 0 and values past ±1 clipped. Widths the decoder does not handle, built through
 * sample_encoding, yield an empty vector.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/pcm_convert.h"

namespace veldrane {
namespace {

// name becomes the instance's test name.
struct ConversionCase {
  const char* name;
  SampleEncoding encoding;
  std::vector<std::uint8_t> bytes;
  std::vector<float> expected;
};

class PcmBlockToF32 : public testing::TestWithParam<ConversionCase> {};

TEST_P(PcmBlockToF32, DecodesLittleEndianSamples) {
  const auto& c = GetParam();
  // Vector equality compares floats exactly, so each expected value must be the exact quotient the
  // decoder produces.
  EXPECT_EQ(pcm_block_to_f32(c.bytes, c.encoding), c.expected);
}

// The naming lambda at the end uses each case's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Widths, PcmBlockToF32,
    testing::Values(
        ConversionCase{"int16_extremes", SampleEncoding::Int16, {0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00}, {1.0f, -32768.0f / 32767.0f, 1.0f / 32767.0f}},
        ConversionCase{"int16_trailing_byte_ignored", SampleEncoding::Int16, {0xFE, 0xFF, 0x12}, {-2.0f / 32767.0f}},
        ConversionCase{"int24_sign_extends_bit_23",
                       SampleEncoding::Int24,
                       {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00},
                       {1.0f, -8388608.0f / 8388607.0f, -1.0f / 8388607.0f, 1.0f / 8388607.0f}},
        ConversionCase{"int24_trailing_bytes_ignored", SampleEncoding::Int24, {0x00, 0x00, 0x40, 0x01, 0x02}, {4194304.0f / 8388607.0f}},
        ConversionCase{"int32_stays_within_one",
                       SampleEncoding::Int32,
                       {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40},
                       {1.0f, -1.0f, 0.5f}},
        ConversionCase{"int32_trailing_bytes_ignored", SampleEncoding::Int32, {0x00, 0x00, 0x00, 0xC0, 0x01, 0x02, 0x03}, {-0.5f}},
        ConversionCase{"float32_own_values_nan_silent_clipped",
                       SampleEncoding::Float32,
                       {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xC0, 0x7F, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x80, 0xFF,
                        0x00, 0x00, 0x00, 0x80, 0x01},
                       {0.5f, 0.0f, 1.0f, -1.0f, 0.0f}},
        ConversionCase{"eight_bit_gives_nothing", sample_encoding(8, false), {0x80, 0xFF, 0x00}, {}},
        ConversionCase{"twenty_bit_gives_nothing", sample_encoding(20, false), {0x00, 0x00, 0x40}, {}},
        ConversionCase{"zero_bits_give_nothing", sample_encoding(0, false), {0x00, 0x00}, {}},
        ConversionCase{"sixty_four_bit_float_gives_nothing", sample_encoding(64, true),
                       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}, {}}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrane
