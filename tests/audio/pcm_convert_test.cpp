#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/pcm_convert.h"

namespace veldrane {
namespace {

struct ConversionCase {
  const char* name;
  std::uint16_t bits;
  std::vector<std::uint8_t> bytes;
  std::vector<float> expected;
};

class PcmBlockToF32 : public testing::TestWithParam<ConversionCase> {};

TEST_P(PcmBlockToF32, DecodesLittleEndianSamples) {
  const auto& c = GetParam();
  EXPECT_EQ(pcm_block_to_f32(c.bytes, c.bits), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, PcmBlockToF32,
    testing::Values(
        ConversionCase{"int16_extremes", 16, {0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00}, {1.0f, -32768.0f / 32767.0f, 1.0f / 32767.0f}},
        ConversionCase{"int16_trailing_byte_ignored", 16, {0xFE, 0xFF, 0x12}, {-2.0f / 32767.0f}},
        ConversionCase{"int24_sign_extends_bit_23",
                       24,
                       {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00},
                       {1.0f, -8388608.0f / 8388607.0f, -1.0f / 8388607.0f, 1.0f / 8388607.0f}},
        ConversionCase{"int24_trailing_bytes_ignored", 24, {0x00, 0x00, 0x40, 0x01, 0x02}, {4194304.0f / 8388607.0f}},
        ConversionCase{"int32_stays_within_one",
                       32,
                       {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40},
                       {1.0f, -1.0f, 0.5f}},
        ConversionCase{"int32_trailing_bytes_ignored", 32, {0x00, 0x00, 0x00, 0xC0, 0x01, 0x02, 0x03}, {-0.5f}},
        ConversionCase{"eight_bit_gives_nothing", 8, {0x80, 0xFF, 0x00}, {}},
        ConversionCase{"twenty_bit_gives_nothing", 20, {0x00, 0x00, 0x40}, {}},
        ConversionCase{"zero_bits_give_nothing", 0, {0x00, 0x00}, {}}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrane
