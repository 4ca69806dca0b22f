/*
 * Tests the routines that turn stored recording samples into export output: parsing the output
 * format text, decoding one stored little-endian sample, converting one channel of strided frames
 * into Int24, Int32 or Float32, and copying 24-bit samples whole. Integer sources are checked
 * against append_expected_sample, and float sources against the float_samples helpers, not against
 * the converters' own arithmetic. The strided tests read channel 1 of three-channel source frames
 * and write into the second slot of two-sample output frames filled with 0xAB. That exercises both
 * strides and shows any write into the neighbouring slot.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include "export_test_support.h"
#include "float_samples.h"
#include "wav/writer/sample_convert.h"

namespace veldrane {
namespace {

using export_test::append_expected_sample;

// Only exact listed texts match, in any letter case; surrounding spaces, unlisted widths like
// int16 or float64, and the empty text all give nullopt.
TEST(ParseOutputFormat, AcceptsTheListedTextsInAnyLetterCase) {
  struct Case {
    const char* text;
    std::optional<OutputFormat> expected;
  };
  const Case cases[] = {
      {"24", OutputFormat::Int24},   {"int24", OutputFormat::Int24},     {"PCM24", OutputFormat::Int24},
      {"f32", OutputFormat::Float32}, {"Float", OutputFormat::Float32},  {"FLOAT32", OutputFormat::Float32},
      {"32", OutputFormat::Int32},   {"INT32", OutputFormat::Int32},     {"pcm32", OutputFormat::Int32},
      {" int24", std::nullopt},      {"int24 ", std::nullopt},           {"int16", std::nullopt},
      {"", std::nullopt},            {"float64", std::nullopt},          {"\xC4\xB1nt24", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_output_format(c.text), c.expected) << c.text;
}

TEST(ReadFrameSample, DecodesEachWidthLittleEndian) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::int32_t expected;
  };
  // One-byte samples are offset binary (0x00 is -128, 0x80 is 0), while wider ones are two's
  // complement. A five-byte width is outside the decoded range and reads as 0.
  const Case cases[] = {
      {{0x00}, -128},
      {{0xFF}, 127},
      {{0x80}, 0},
      {{0x00, 0x80}, -32768},
      {{0xFF, 0x7F}, 32767},
      {{0xFF, 0xFF, 0xFF}, -1},
      {{0x00, 0x00, 0x80}, -8388608},
      {{0xFF, 0xFF, 0x7F}, 8388607},
      {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_frame_sample(c.bytes.data(), static_cast<std::uint16_t>(c.bytes.size())), c.expected)
        << "width " << c.bytes.size();
  }
}

// Converts a single sample: the read stride is the stored width, one frame, and the write stride
// is one output sample.
std::vector<std::uint8_t> convert_one(const std::vector<std::uint8_t>& stored, OutputFormat format) {
  std::vector<std::uint8_t> out(output_sample_bytes(format));
  channel_converter(static_cast<std::uint16_t>(stored.size()), format)(stored.data(), stored.size(), 1, out.data(),
                                                                      out.size());
  return out;
}

// Little-endian bytes of `value`, truncated to `bytes`, so a negative number cast to uint32 gives
// its two's complement low bytes.
std::vector<std::uint8_t> le(std::uint32_t value, int bytes) {
  std::vector<std::uint8_t> out;
  export_test::append_le(out, value, bytes);
  return out;
}

std::vector<std::uint8_t> float_bytes(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return le(u, 4);
}

TEST(ChannelConverter, ConvertsTheBoundaryValues) {
  struct Case {
    std::vector<std::uint8_t> stored;
    OutputFormat format;
    std::vector<std::uint8_t> expected;
  };
  // Worked values: 8-bit 0xFF is 127, giving 127·2^16 = 8323072 in Int24, 127·2^24 = 2130706432 in
  // Int32, and 127/128 = 0.9921875 as float. 32-bit -1 into Int24 is floor(-1/256) = -1, rounding
  // toward minus infinity. 0x7FFFFFFF/2^31 rounds to 1.0f in single precision. Width 5 yields
  // all-zero output.
  const Case cases[] = {
      {{0x00}, OutputFormat::Int24, le(static_cast<std::uint32_t>(-8388608), 3)},
      {{0x00}, OutputFormat::Int32, le(static_cast<std::uint32_t>(INT32_MIN), 4)},
      {{0x00}, OutputFormat::Float32, float_bytes(-1.0f)},
      {{0xFF}, OutputFormat::Int24, le(8323072, 3)},
      {{0xFF}, OutputFormat::Int32, le(2130706432, 4)},
      {{0xFF}, OutputFormat::Float32, float_bytes(0.9921875f)},
      {{0x00, 0x80}, OutputFormat::Float32, float_bytes(-1.0f)},
      {{0xFF, 0xFF, 0x7F}, OutputFormat::Int24, le(8388607, 3)},
      {{0xFF, 0xFF, 0xFF, 0xFF}, OutputFormat::Int24, le(static_cast<std::uint32_t>(-1), 3)},
      {{0xFF, 0xFF, 0xFF, 0x7F}, OutputFormat::Float32, float_bytes(1.0f)},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, OutputFormat::Int24, {0, 0, 0}},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, OutputFormat::Float32, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_one(c.stored, c.format), c.expected)
        << "width " << c.stored.size() << " format " << static_cast<int>(c.format);
  }
}

// Every width into every format, over random values and with a stride, against the reference.
class ChannelConverterAllPairs : public ::testing::TestWithParam<std::tuple<int, OutputFormat>> {};

TEST_P(ChannelConverterAllPairs, MatchesTheReferenceOverStridedFrames) {
  const auto [bits, format] = GetParam();
  const int width = bits / 8;
  constexpr std::size_t kFrames = 4000;
  constexpr std::size_t kChannels = 3;
  // The seed depends on width and format, so each parameter pair gets its own data, reproducible
  // from run to run.
  std::mt19937 random(static_cast<unsigned>(bits * 10 + static_cast<int>(format)));
  std::vector<std::uint8_t> source(kFrames * kChannels * width);
  for (auto& byte : source) byte = static_cast<std::uint8_t>(random());
  const std::size_t out_bytes = output_sample_bytes(format);
  // Written into the second slot of two-sample output frames; the first slot must stay untouched.
  std::vector<std::uint8_t> out(kFrames * 2 * out_bytes, 0xAB);
  // The source pointer skips one sample, so channel 1 of each three-channel frame is read with a
  // stride of 3·width. Output starts one sample in, with a stride of two samples.
  channel_converter(static_cast<std::uint16_t>(width), format)(source.data() + width, kChannels * width, kFrames,
                                                              out.data() + out_bytes, 2 * out_bytes);
  for (std::size_t f = 0; f < kFrames; ++f) {
    const std::uint8_t* stored = source.data() + (f * kChannels + 1) * width;
    std::int32_t v = 0;
    // The reference decoding is independent of read_frame_sample. For 16 bits, 0xFFFF = 65535 is
    // at least 2^15, so it becomes 65535 − 65536 = -1. The int64 keeps the 32-bit shift from
    // overflowing.
    if (width == 1) {
      v = stored[0] - 128;
    } else {
      std::int64_t u = 0;
      for (int i = 0; i < width; ++i) u |= static_cast<std::int64_t>(stored[i]) << (8 * i);
      if (u >= (std::int64_t{1} << (bits - 1))) u -= std::int64_t{1} << bits;
      v = static_cast<std::int32_t>(u);
    }
    std::vector<std::uint8_t> expected;
    append_expected_sample(expected, v, bits, format);
    const std::vector<std::uint8_t> got(out.begin() + (2 * f + 1) * out_bytes, out.begin() + (2 * f + 2) * out_bytes);
    ASSERT_EQ(got, expected) << "frame " << f;
    // The first slot of each output frame must still hold the 0xAB fill.
    for (std::size_t i = 0; i < out_bytes; ++i) ASSERT_EQ(out[2 * f * out_bytes + i], 0xAB);
  }
}

INSTANTIATE_TEST_SUITE_P(WidthsAndFormats, ChannelConverterAllPairs,
                         ::testing::Combine(::testing::Values(8, 16, 24, 32),
                                            ::testing::Values(OutputFormat::Int24, OutputFormat::Float32,
                                                              OutputFormat::Int32)));

// 32-bit float sources into every format, with a stride: every value of the float test list, then
// random bit patterns (NaNs, infinities and subnormals among them). Float32 keeps the stored bits;
// the integer formats take the value scaled, rounded (halves away from zero) and clipped, NaN as 0.
class FloatChannelConverter : public ::testing::TestWithParam<OutputFormat> {};

TEST_P(FloatChannelConverter, MatchesTheRuleOverStridedFrames) {
  const OutputFormat format = GetParam();
  // The listed test values come first, then 20000 random bit patterns, so special encodings appear
  // among ordinary values.
  std::vector<float> values = float_samples::values();
  std::mt19937 random(static_cast<unsigned>(format) + 32);
  for (int i = 0; i < 20000; ++i) values.push_back(float_samples::from_bits(static_cast<std::uint32_t>(random())));
  constexpr std::size_t kChannels = 3;
  // The 0xCD fill leaves the unread channels 0 and 2 with a fixed pattern. Each value is copied
  // bytewise into channel 1, keeping its exact bits.
  std::vector<std::uint8_t> source(values.size() * kChannels * 4, 0xCD);
  for (std::size_t f = 0; f < values.size(); ++f) std::memcpy(&source[(f * kChannels + 1) * 4], &values[f], 4);
  const std::size_t out_bytes = output_sample_bytes(format);
  // Written into the second slot of two-sample output frames; the first slot must stay untouched.
  std::vector<std::uint8_t> out(values.size() * 2 * out_bytes, 0xAB);
  float_channel_converter(format)(source.data() + 4, kChannels * 4, values.size(), out.data() + out_bytes,
                                  2 * out_bytes);
  for (std::size_t f = 0; f < values.size(); ++f) {
    std::vector<std::uint8_t> expected;
    // For Float32, the expectation is built from the stored bit pattern rather than a float
    // comparison, so NaNs must also come through bit for bit.
    if (format == OutputFormat::Float32) {
      export_test::append_le(expected, static_cast<std::uint32_t>(float_samples::stored(values[f])), 4);
    } else {
      const int bits = format == OutputFormat::Int24 ? 24 : 32;
      // as_integer gives the expected scaled, rounded and clipped value for the target width. Its
      // low bits/8 bytes are the expected output.
      const std::int64_t value = float_samples::as_integer(values[f], bits);
      export_test::append_le(expected, static_cast<std::uint64_t>(value), bits / 8);
    }
    const std::vector<std::uint8_t> got(out.begin() + (2 * f + 1) * out_bytes, out.begin() + (2 * f + 2) * out_bytes);
    ASSERT_EQ(got, expected) << "value " << values[f] << " (bits 0x" << std::hex << float_samples::stored(values[f])
                             << ")";
    for (std::size_t i = 0; i < out_bytes; ++i) ASSERT_EQ(out[2 * f * out_bytes + i], 0xAB);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FloatChannelConverter,
                         ::testing::Values(OutputFormat::Int24, OutputFormat::Float32, OutputFormat::Int32));

// 24-bit samples into Int24 files are copied whole frames at a time. The source and the output
// are allocated to their exact size, so a copy that reads or writes a byte too far shows under
// the sanitizers; the output's neighbours are checked here too.
TEST(CopyInt24Frames, CopiesThePickedSamplesInOrder) {
  struct Case {
    const char* what;
    std::size_t channels;  // of the source frame
    std::vector<std::size_t> picked;
    std::size_t frames;
  };
  // The cases cover the last channel, where the bytes after a sample belong to the next frame,
  // reversed and scattered picks, a one-channel source, one frame and zero frames.
  const Case cases[] = {
      {"mono, first channel", 4, {0}, 1000},
      {"mono, last channel: the byte after a sample is the next frame's", 4, {3}, 1000},
      {"stereo pair", 4, {1, 2}, 777},
      {"stereo, right before left", 3, {2, 0}, 513},
      {"three samples of a frame", 5, {4, 0, 2}, 100},
      {"one frame", 2, {1, 0}, 1},
      {"a one-channel source", 1, {0}, 9},
      {"no frame", 2, {0}, 0},
  };
  std::mt19937 random(24);
  for (const auto& c : cases) {
    std::vector<std::uint8_t> source(c.frames * c.channels * 3);
    for (auto& byte : source) byte = static_cast<std::uint8_t>(random());
    std::vector<std::size_t> offsets;
    // These are the byte offsets of the picked samples within one source frame, at 3 bytes per
    // sample, kept in pick order.
    for (std::size_t channel : c.picked) offsets.push_back(channel * 3);
    const std::size_t out_len = c.frames * c.picked.size() * 3;
    // The output gets one 0xAB guard byte on each side, so a write one byte early or late changes
    // the compared vector. With zero frames, only the two guards remain.
    std::vector<std::uint8_t> out(out_len + 2, 0xAB);
    copy_int24_frames(source.data(), c.channels * 3, offsets, c.frames, out.data() + 1);
    // The expected output is the front guard, then each frame's picked samples in pick order, then
    // the back guard.
    std::vector<std::uint8_t> expected = {0xAB};
    for (std::size_t f = 0; f < c.frames; ++f) {
      for (std::size_t offset : offsets) {
        const auto sample = source.begin() + static_cast<std::ptrdiff_t>(f * c.channels * 3 + offset);
        expected.insert(expected.end(), sample, sample + 3);
      }
    }
    expected.push_back(0xAB);
    EXPECT_EQ(out, expected) << c.what;
  }
}

}  // namespace
}  // namespace veldrane
