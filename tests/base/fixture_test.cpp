/*
 * Checks the session fixture that the other tests build on. write_session names files by sequence
 * number and writes a 44-byte header followed by interleaved frames whose samples continue the
 * card's frame count across files. sample_value stays within the symmetric range of each width.
 */
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "session_fixture.h"

namespace veldrane::fixture {
namespace {

std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SessionFixture, WritesCanonicalHeaderAndDeterministicSamples) {
  TempDir dir;
  WavOptions o;
  o.channels = 3;
  o.bits = 16;
  o.frames_per_file = {5, 7};
  const auto files = write_session(dir.path(), o);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].filename(), "00000002.WAV");
  const auto bytes = read_all(files[1]);
  // 44 header bytes plus 7 frames of 3 channels at 2 bytes each: 44 + 42 = 86.
  ASSERT_EQ(bytes.size(), 44u + 7 * 6);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // frame 5 of the card is the second file's first frame; channel 2 sits at byte 4 of it
  const auto expected = encode_sample(sample_value(2, 5, 16), 16);
  EXPECT_EQ(bytes[44 + 4], expected[0]);
  EXPECT_EQ(bytes[44 + 5], expected[1]);
}

TEST(SessionFixture, SampleValuesStayInsideTheirWidth) {
  for (std::uint16_t bits : {8, 16, 24, 32}) {
    // This is the largest value of the width, 32767 for 16 bits; the lower bound is its negation,
    // -32767, not -32768.
    const std::int64_t max = (std::int64_t{1} << (bits - 1)) - 1;
    for (std::uint64_t f = 0; f < 1000; ++f) {
      const std::int64_t v = sample_value(f % 7, f, bits);
      ASSERT_LE(v, max);
      ASSERT_GE(v, -max);
    }
  }
}

}  // namespace
}  // namespace veldrane::fixture
