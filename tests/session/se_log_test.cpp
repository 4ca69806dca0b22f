/*
 * Checks the session log reader against logs the fixture builds from SeLogOptions, read both from
 * bytes in memory and from a card folder. Each case builds bytes with fixture::se_log_bytes and
 * wraps them in a MemorySource. It then compares the tags, recording mode, sample rate and file
 * count with what the options put in. The folder form must give nothing when the log is short,
 * missing or a folder, or when the folder itself is absent.
 */
#include <gtest/gtest.h>

#include <span>

#include "session/se_log.h"
#include "session_fixture.h"

namespace veldrane {
namespace {

using fixture::SeLogOptions;

std::vector<std::uint32_t> all_slots() {
  std::vector<std::uint32_t> slots;
  // Slot values are 100, 200, ... 6400, so at a sample rate of 100 the i-th tag lands at exactly i
  // seconds.
  for (std::uint32_t i = 1; i <= 64; ++i) slots.push_back(i * 100);
  return slots;
}

TEST(ReadSeLog, LogContents) {
  struct Case {
    std::string name;
    SeLogOptions log;
    std::vector<Tag> tags;
    RecordingMode mode;
  };
  // Tag seconds are the slot divided by the log's sample rate, so 48000 at 48000 gives 1.0. A zero
  // slot is skipped rather than ending the list. Mode words 0, 1, 2 and 5 all give SingleSd.
  const std::vector<Case> cases = {
      {"markers with an empty slot between them",
       {.sample_rate = 48000, .file_count = 5, .marker_count = 3, .marker_slots = {48000, 0, 96000}},
       {{48000, 1.0}, {96000, 2.0}},
       RecordingMode::SingleSd},
      {"marker count above 64 reads 64 slots",
       {.sample_rate = 100, .marker_count = 100, .marker_slots = all_slots()},
       [] {
         // There is one tag per slot, because the reader stops at 64 slots even though the log
         // claims 100 markers.
         std::vector<Tag> tags;
         for (std::uint64_t i = 1; i <= 64; ++i) tags.push_back({i * 100, static_cast<double>(i)});
         return tags;
       }(),
       RecordingMode::SingleSd},
      {"marker count limits the slots read",
       {.sample_rate = 1000, .marker_count = 1, .marker_slots = {500, 700}},
       {{500, 0.5}},
       RecordingMode::SingleSd},
      {"seconds by the log's own rate",
       {.sample_rate = 44100, .marker_count = 1, .marker_slots = {0xFFFFFFFF}},
       {{0xFFFFFFFF, 4294967295.0 / 44100.0}},
       RecordingMode::SingleSd},
      {"sample rate 0 makes no tags but keeps the mode",
       {.sample_rate = 0, .file_count = 9, .marker_count = 2, .marker_slots = {10, 20}, .mode_word = 4},
       {},
       RecordingMode::DualSdCard2},
      {"mode word 3", {.mode_word = 3}, {}, RecordingMode::DualSdCard1},
      {"mode word 4", {.mode_word = 4}, {}, RecordingMode::DualSdCard2},
      {"mode word 0", {.mode_word = 0}, {}, RecordingMode::SingleSd},
      {"mode word 1", {.mode_word = 1}, {}, RecordingMode::SingleSd},
      {"mode word 2", {.mode_word = 2}, {}, RecordingMode::SingleSd},
      {"mode word 5", {.mode_word = 5}, {}, RecordingMode::SingleSd},
      {"exactly 1,576 bytes", {.mode_word = 3, .size = 1576}, {}, RecordingMode::DualSdCard1},
      {"longer logs are read", {.mode_word = 4, .size = 4096}, {}, RecordingMode::DualSdCard2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = fixture::se_log_bytes(c.log);
    MemorySource source{std::span(bytes)};
    const auto log = read_se_log(source);
    // ASSERT stops the whole test at the first case whose log is absent, and the trace names that
    // case.
    ASSERT_TRUE(log);
    EXPECT_EQ(log->tags, c.tags);
    EXPECT_EQ(log->recording_mode, c.mode);
    EXPECT_EQ(log->sample_rate, c.log.sample_rate);
    EXPECT_EQ(log->file_count, c.log.file_count);
  }
}

TEST(ReadSeLog, ShortLogsAreAbsent) {
  // 1575 is one byte under the 1,576 that the reader accepts, so all of these sizes are too short.
  for (const std::size_t size : {0, 4, 1575}) {
    SCOPED_TRACE(size);
    const auto bytes = fixture::se_log_bytes({.mode_word = 3, .size = size});
    MemorySource source{std::span(bytes)};
    EXPECT_FALSE(read_se_log(source));
  }
}

TEST(ReadSeLog, FromTheCardFolder) {
  {
    fixture::TempDir dir;
    fixture::write_se_log(dir.path(), {.file_count = 7, .mode_word = 3});
    const auto log = read_se_log(dir.path());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->file_count, 7u);
    EXPECT_EQ(log->recording_mode, RecordingMode::DualSdCard1);
  }
  {
    fixture::TempDir dir;
    fixture::write_se_log(dir.path(), {.mode_word = 3, .size = 1575});
    EXPECT_FALSE(read_se_log(dir.path()));
  }
  {
    fixture::TempDir dir;
    EXPECT_FALSE(read_se_log(dir.path()));
  }
  {
    fixture::TempDir dir;
    // A folder named like the log file is refused in the same way as a missing log.
    std::filesystem::create_directory(dir / "SE_LOG.BIN");
    EXPECT_FALSE(read_se_log(dir.path()));
  }
  EXPECT_FALSE(read_se_log("/nonexistent-folder-for-a-test"));
}

}  // namespace
}  // namespace veldrane
