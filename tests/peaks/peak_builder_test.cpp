/*
 * Tests build_peak_cache on sessions written by the fixture. A build gives eight levels with the
 * fixed frames-per-point table, and each level's min and max pairs are compared with values
 * computed straight from the samples. Other cases cover float recordings read through their own
 * header, progress records sent during a build, and a file that vanishes midway.
 */
#include <gtest/gtest.h>

#include "system_text.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "float_samples.h"
#include "peak_cache/peak_cache.h"
#include "peak_test_support.h"
#include "session_fixture.h"

namespace veldrane {
namespace {

using peaks_test::expected_decode;
using peaks_test::progress_json;
using peaks_test::RecordingChannel;

// Frames per point of the eight levels, each four times the last.
constexpr std::uint32_t kTable[8] = {16, 64, 256, 1024, 4096, 16384, 65536, 262144};

WavHeader header_for(const fixture::WavOptions& o) {
  WavHeader h;
  h.sample_rate = o.sample_rate;
  h.channels = o.channels;
  h.bits_per_sample = o.bits;
  // Channels times bytes per sample; three channels of 24 bits give 9.
  h.block_align = static_cast<std::uint16_t>(o.channels * (o.bits / 8));
  return h;
}

std::uint64_t total_of(const fixture::WavOptions& o) {
  std::uint64_t total = 0;
  for (auto f : o.frames_per_file) total += f;
  return total;
}

// The value of every level computed straight from the samples: each point's min and max over
// its frames, both starting from 0.0.
std::vector<float> expected_level(const fixture::WavOptions& o, std::uint64_t channel, std::uint64_t total,
                                  std::uint64_t fpp, const std::function<float(std::uint64_t)>& value) {
  std::vector<float> out;
  // A new point starts every fpp frames, and the last one covers what remains. For 1557 frames at
  // 1024, that gives two points, the second over 533 frames.
  for (std::uint64_t start = 0; start < total; start += fpp) {
    // Because both bounds start at 0.0, a point whose samples are all positive keeps a min of
    // exactly 0.0.
    float lo = 0.0f;
    float hi = 0.0f;
    for (std::uint64_t f = start; f < std::min(start + fpp, total); ++f) {
      const float v = value(f);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    out.push_back(lo);
    out.push_back(hi);
  }
  (void)o;
  (void)channel;
  return out;
}

class PeakBuilderTest : public ::testing::Test {
 protected:
  // Writes a fresh session under "SD1" and keeps its file list in `files`, so a test can find or
  // remove a file.
  Result<std::vector<PeakLevel>> build(const fixture::WavOptions& o, std::uint64_t channel,
                                       RecordingChannel* progress = nullptr, std::uint32_t index = 0) {
    files = fixture::write_session(dir / "SD1", o);
    return build_peak_cache(files, header_for(o), channel, total_of(o), progress, index);
  }
  fixture::TempDir dir;
  std::vector<std::filesystem::path> files;
};

// Both zero frames and no files give eight levels with their frames per point set but no points,
// and send no progress.
TEST_F(PeakBuilderTest, NoFramesOrNoFilesGiveEightEmptyLevelsAndNoProgress) {
  fixture::WavOptions o{.channels = 2, .bits = 16, .frames_per_file = {0}};
  RecordingChannel progress;
  auto empty_card = build(o, 1, &progress);
  ASSERT_TRUE(empty_card.has_value());
  auto no_files = build_peak_cache({}, header_for(o), 0, 5000, &progress, 0);
  ASSERT_TRUE(no_files.has_value());
  for (const auto* levels : {&*empty_card, &*no_files}) {
    ASSERT_EQ(levels->size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ((*levels)[i].frames_per_point, kTable[i]);
      EXPECT_TRUE((*levels)[i].peaks.empty());
    }
  }
  EXPECT_TRUE(progress.records().empty());
}

TEST_F(PeakBuilderTest, EveryLevelMatchesTheSamplesAcrossFilesAndPartialPoints) {
  // 1000 + 537 + 20 = 1557 frames cross two file boundaries and leave a partial point at every
  // level.
  const fixture::WavOptions o{.channels = 3, .bits = 24, .frames_per_file = {1000, 537, 20}};
  const std::uint64_t total = 1557;
  auto levels = build(o, 2);
  ASSERT_TRUE(levels.has_value()) << levels.error().full_text();
  ASSERT_EQ(levels->size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*levels)[i].frames_per_point, kTable[i]);
    EXPECT_EQ((*levels)[i].peaks,
              expected_level(o, 2, total, kTable[i],
                             [](std::uint64_t f) { return expected_decode(fixture::sample_value(2, f, 24), 24); }))
        << "level " << i;
  }
}

// 20 frames at 16 per point make two base points, 16 and 4 frames, and each coarser point covers
// all 20.
TEST_F(PeakBuilderTest, TwentyFramesGiveTwoBasePointsAndOneCoarsePoint) {
  const fixture::WavOptions o{.channels = 1, .bits = 16, .frames_per_file = {20}};
  auto levels = build(o, 0);
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ((*levels)[0].points(), 2u);
  for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ((*levels)[i].points(), 1u) << "level " << i;
}

// 300000 frames at 262144 per point make two points, the second over 37856 frames; at 16 per point
// they make 18750.
TEST_F(PeakBuilderTest, CoarsestLevelOfA300000FrameCardHasTwoPoints) {
  const fixture::WavOptions o{.channels = 1, .bits = 16, .frames_per_file = {300000}};
  auto levels = build(o, 0);
  ASSERT_TRUE(levels.has_value());
  ASSERT_EQ((*levels)[7].points(), 2u);
  EXPECT_EQ((*levels)[7].peaks,
            expected_level(o, 0, 300000, 262144,
                           [](std::uint64_t f) { return expected_decode(fixture::sample_value(0, f, 16), 16); }));
  EXPECT_EQ((*levels)[0].points(), 18750u);
}

// Samples run from 1 to 30000 times the sign, so each point's side toward zero stays exactly 0.0.
TEST_F(PeakBuilderTest, OneSignedChannelKeepsZeroOnTheOtherSide) {
  for (const int sign : {1, -1}) {
    fixture::WavOptions o{.channels = 2, .bits = 16, .frames_per_file = {100}};
    o.sample = [sign](std::uint64_t channel, std::uint64_t frame) {
      return static_cast<std::int32_t>(sign * static_cast<int>(1 + (frame * 37 + channel) % 30000));
    };
    auto levels = build(o, 1);
    ASSERT_TRUE(levels.has_value());
    for (const auto& level : *levels) {
      for (std::size_t p = 0; p < level.points(); ++p) {
        if (sign > 0) {
          EXPECT_EQ(level.peaks[2 * p], 0.0f);
          EXPECT_GT(level.peaks[2 * p + 1], 0.0f);
        } else {
          EXPECT_LT(level.peaks[2 * p], 0.0f);
          EXPECT_EQ(level.peaks[2 * p + 1], 0.0f);
        }
      }
    }
  }
}

// A float recording, its header said either way, summarises its own values: NaN as silence,
// everything else clipped to full scale. Its header is read from the file, as a session's is.
TEST_F(PeakBuilderTest, FloatRecordingsSummariseTheirOwnValues) {
  for (const bool extensible : {false, true}) {
    SCOPED_TRACE(extensible ? "extensible header, sub-format 3" : "format tag 3");
    fixture::WavOptions o{.channels = 3, .bits = 32, .float_samples = true, .extensible = extensible,
                          .frames_per_file = {700, 333}};
    o.sample = [](std::uint64_t channel, std::uint64_t frame) {
      return float_samples::stored(float_samples::value_at(channel, frame));
    };
    files = fixture::write_session(dir / (extensible ? "EXT" : "TAG"), o);
    // The header comes from parsing the written file rather than from header_for, so the float
    // format is read as it would be for a session.
    const auto header = parse_wav_header(files[0]);
    ASSERT_TRUE(header) << header.error().full_text();
    for (const std::uint64_t channel : {0u, 2u}) {
      // 1033 is 700 + 333, the frames of both files.
      auto levels = build_peak_cache(files, *header, channel, 1033, nullptr, 0);
      ASSERT_TRUE(levels.has_value()) << levels.error().full_text();
      for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ((*levels)[i].peaks, expected_level(o, channel, 1033, kTable[i], [channel](std::uint64_t f) {
                    return float_samples::shown(float_samples::value_at(channel, f));
                  })) << "channel " << channel << ", level " << i;
      }
    }
  }
}

// A report follows each 8192-frame read. 122 full reads reach 999424, then the final report at
// 1000000 reads "100.0". Each percent is computed as a float and formatted with format_f32.
TEST_F(PeakBuilderTest, ProgressFollowsEveryReadWhenTheStepIsSmallerThanARead) {
  const fixture::WavOptions o{.channels = 1, .bits = 16, .frames_per_file = {1000000}};
  RecordingChannel progress;
  auto levels = build(o, 0, &progress, 9);
  ASSERT_TRUE(levels.has_value());
  std::vector<std::string> expected;
  for (std::uint64_t done = 8192; done <= 1000000; done += 8192) {
    const float percent = static_cast<float>(done) / 1000000.0f * 100.0f;
    expected.push_back(progress_json(9, "computing", done, 1000000, format_f32(percent), false));
  }
  expected.push_back(progress_json(9, "computing", 1000000, 1000000, "100.0", false));
  EXPECT_EQ(progress.records(), expected);
}

TEST_F(PeakBuilderTest, ProgressFollowsEverySeventhReadOfATenMillionFrameCard) {
  const fixture::WavOptions o{.channels = 1, .bits = 8, .frames_per_file = {6000000, 4000000}};
  RecordingChannel progress;
  auto levels = build(o, 0, &progress, 3);
  ASSERT_TRUE(levels.has_value());
  std::vector<std::string> expected;
  // 57344 is seven reads of 8192 frames. 174 such steps reach 9977856 before the final report, and
  // 10000000 frames at 16 per point make 625000 base points.
  for (std::uint64_t done = 57344; done <= 10000000; done += 57344) {
    const float percent = static_cast<float>(done) / 10000000.0f * 100.0f;
    expected.push_back(progress_json(3, "computing", done, 10000000, format_f32(percent), false));
  }
  expected.push_back(progress_json(3, "computing", 10000000, 10000000, "100.0", false));
  EXPECT_EQ(progress.records(), expected);
  EXPECT_EQ((*levels)[0].points(), 625000u);
  EXPECT_TRUE(std::all_of((*levels)[0].peaks.begin(), (*levels)[0].peaks.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(PeakBuilderTest, RefusedProgressDoesNotStopTheBuild) {
  const fixture::WavOptions o{.channels = 1, .bits = 16, .frames_per_file = {40000}};
  RecordingChannel progress;
  // The sends are refused but still recorded, and the build finishes with all its points: 40000 /
  // 16 = 2500.
  progress.refuse();
  auto levels = build(o, 0, &progress);
  ASSERT_TRUE(levels.has_value());
  EXPECT_EQ((*levels)[0].points(), 2500u);
  EXPECT_FALSE(progress.records().empty());
}

TEST_F(PeakBuilderTest, FileThatCannotBeReadInTheMiddleFailsWithoutTheLastReport) {
  const fixture::WavOptions o{.channels = 1, .bits = 16, .frames_per_file = {1000000, 1000}};
  RecordingChannel progress;
  bool removed = false;
  // The first progress record deletes the second file, so reading it fails after the first file's
  // reads.
  progress.on_send([&](const std::string&) {
    if (!removed) removed = std::filesystem::remove(dir / "SD1" / "00000002.WAV");
  });
  auto levels = build(o, 0, &progress);
  ASSERT_FALSE(levels.has_value());
  EXPECT_EQ(levels.error().full_text(), "IO error: " + system_text::missing());
  const auto records = progress.records();
  ASSERT_FALSE(records.empty());
  for (const auto& record : records) {
    const auto json = nlohmann::json::parse(record);
    EXPECT_EQ(json["stage"], "computing");
    // No record reaches the 1001000-frame total, because the failure stops the build before its
    // final report.
    EXPECT_LT(json["frames_done"].get<std::uint64_t>(), 1001000u);
  }
}

}  // namespace
}  // namespace veldrane
