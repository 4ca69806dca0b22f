/*
 * Tests for the signal-edge search over channel 0 of a mono fixture session. Each test calls load
 * or load_buckets, which writes a new recording, installs it in the shared AppState and builds a
 * peak cache from it in 16-frame buckets. edge then calls find_signal_edge and checks the frame it
 * answers. Forward and backward searches read only the cache. The "onset" mode also reads the
 * audio, and edge_fine_scan is called directly. The last tests cover refusals and the JSON command
 * entry.
 */
#include <gtest/gtest.h>

#include "system_text.h"

#include <algorithm>
#include <limits>
#include <set>

#include "commands/peak_commands.h"
#include "float_samples.h"
#include "peak_test_support.h"

namespace veldrane {
namespace {

using Answer = std::optional<std::uint64_t>;

// Mono 16-bit sessions at 1000 frames per second, so five seconds are 5000 frames.
class SignalEdgeTest : public ::testing::Test {
 protected:
  // Each call writes into a new folder (S1, S2, ...), so files from earlier loads in the same test
  // stay untouched. An ASSERT failure here returns only from load, not from the test.
  void load(std::uint64_t frames, std::function<std::int32_t(std::uint64_t frame)> content) {
    options.frames_per_file = {frames};
    options.sample = [content](std::uint64_t, std::uint64_t frame) { return content(frame); };
    session = peaks_test::make_session(dir / ("S" + std::to_string(++sessions)), options);
    peaks_test::install_session(state, session);
    auto levels = build_peak_cache(session.sd1_files, session.format, 0, frames, nullptr, 0);
    ASSERT_TRUE(levels.has_value());
    auto cache = std::make_shared<PeakCache>();
    cache->levels = std::move(*levels);
    cache->total_frames = frames;
    // This must come after install_session, because that call replaces the whole PeakState and
    // would drop a cache inserted earlier.
    auto peaks = state.peaks.lock();
    (**peaks).peak_caches.insert(0, cache);
  }

  // Loud (half scale) exactly in the given 16-frame buckets, silent elsewhere.
  void load_buckets(std::uint64_t frames, std::vector<std::uint64_t> loud) {
    load(frames, [loud](std::uint64_t frame) {
      // frame / 16 is the bucket index, so bucket 10 covers frames 160..175. 16384 is about half
      // of 32767.
      return std::find(loud.begin(), loud.end(), frame / 16) != loud.end() ? 16384 : 0;
    });
  }

  // A failed search is reported through EXPECT and turned into an empty answer, so the test goes
  // on to its next check.
  Answer edge(std::uint64_t from, std::optional<std::string> direction = std::nullopt,
              std::optional<float> threshold = std::nullopt, std::optional<std::uint64_t> window = std::nullopt) {
    auto result = find_signal_edge(state, 0, from, direction, threshold, window);
    EXPECT_TRUE(result.has_value()) << result.error().full_text();
    return result.value_or(Answer{});
  }

  fixture::TempDir dir;
  fixture::WavOptions options{.channels = 1, .sample_rate = 1000, .bits = 16};
  Session session;
  AppState state;
  int sessions = 0;
};

// Buckets 10 and 100 are loud. Forward from 1000 answers 1600, the first frame of bucket 100.
// Backward answers 176, the end of bucket 10 (160 + 16). Only the exact text "forward" searches
// forward, and lowercase "onset" is a separate mode.
TEST_F(SignalEdgeTest, DirectionTextIsExactAndAnythingElseSearchesBackward) {
  load_buckets(2000, {10, 100});
  EXPECT_EQ(edge(1000), Answer{1600});
  EXPECT_EQ(edge(1000, "forward"), Answer{1600});
  for (const char* backward : {"backward", "Forward", "FORWARD", "Onset", "", "sideways"}) {
    EXPECT_EQ(edge(1000, backward), Answer{176}) << '"' << backward << '"';
  }
}

// Bucket 62 spans 992..1007, which contains 1000. Forward answers the bucket's start and backward
// answers its end.
TEST_F(SignalEdgeTest, HitInTheBucketOfTheStartFrame) {
  load_buckets(2000, {62});
  EXPECT_EQ(edge(1000, "forward"), Answer{992});
  EXPECT_EQ(edge(1000, "backward"), Answer{1008});
}

// 32000/32767 is about 0.977, so bucket 50 reaches 0.97 but not 1.0. A threshold of 2.0 acts as
// 1.0. A threshold of -0.5 acts as 0, which even a silent bucket meets, so the start bucket 62 is
// the answer.
TEST_F(SignalEdgeTest, ThresholdIsClampedToZeroAndOne) {
  load(2000, [](std::uint64_t frame) { return frame / 16 == 70 ? 32767 : (frame / 16 == 50 ? 32000 : 0); });
  EXPECT_EQ(edge(0, "forward", 2.0f), Answer{1120});
  EXPECT_EQ(edge(0, "forward", 1.0f), Answer{1120});
  EXPECT_EQ(edge(0, "forward", 0.97f), Answer{800});
  EXPECT_EQ(edge(1000, "forward", -0.5f), Answer{992});
  EXPECT_EQ(edge(1000, "backward", -0.5f), Answer{1008});
}

// With 1995 frames, bucket 124 covers only 1984..1994.
TEST_F(SignalEdgeTest, PartialLastBucketAndStartsBeyondTheEnd) {
  load_buckets(1995, {124});
  EXPECT_EQ(edge(0, "forward"), Answer{}) << "the last, partial bucket is never examined going forward";
  EXPECT_EQ(edge(1995, "forward"), Answer{});
  EXPECT_EQ(edge(9000, "backward"), Answer{1995}) << "starts at the last bucket; its end is lowered to the total";
}

// From 1000, a forward window of 500 stops before 1600 and a window of 700 reaches it. A backward
// window of 200 stops before bucket 0, while 5000 reaches it and answers its end, 16. A window of
// UINT64_MAX still answers 1600.
TEST_F(SignalEdgeTest, SearchWindowLimitsBothDirections) {
  load_buckets(2000, {0, 100});
  EXPECT_EQ(edge(1000, "forward", std::nullopt, 500), Answer{});
  EXPECT_EQ(edge(1000, "forward", std::nullopt, 700), Answer{1600});
  EXPECT_EQ(edge(1000, "backward", std::nullopt, 200), Answer{});
  EXPECT_EQ(edge(1000, "backward", std::nullopt, 5000), Answer{16});
  EXPECT_EQ(edge(1000, "forward", std::nullopt, UINT64_MAX), Answer{1600});
}

// Neither a recording with no loud bucket nor a missing cache is an error; both answer nothing.
TEST_F(SignalEdgeTest, NothingWithoutLoudBucketsOrWithoutACache) {
  load_buckets(2000, {});
  EXPECT_EQ(edge(0, "forward"), Answer{});
  EXPECT_EQ(edge(1999, "backward"), Answer{});
  EXPECT_EQ(edge(0, "onset"), Answer{});
  load_buckets(2000, {3});
  EXPECT_EQ(edge(0, "forward"), Answer{48});
  {
    // Only the caches are cleared; the session stays installed.
    auto peaks = state.peaks.lock();
    (**peaks).peak_caches = PeakCacheMap{};
  }
  EXPECT_EQ(edge(0, "forward"), Answer{});
  EXPECT_EQ(edge(0, "onset"), Answer{});
}

// The answer is the start of the faint run at 3000, kept because only 1500 silent frames separate
// it from the loud part at 6000. The fainter stretch before it counts as silence.
TEST_F(SignalEdgeTest, OnsetKeepsAFaintLeadInSeparatedByAShortGap) {
  // 0.0008 of full scale stays below a tenth of the threshold; 0.005 reaches it.
  load(8000, [](std::uint64_t frame) {
    if (frame >= 6000) return 16384;
    if (frame >= 3000 && frame < 4500) return 164;
    if (frame >= 1500 && frame < 2900) return 26;
    return 0;
  });
  EXPECT_EQ(edge(0, "onset"), Answer{3000});
  EXPECT_EQ(edge(5000, "onset"), Answer{3000}) << "the answer may lie before the start frame";
}

// The faint run ends at 3500, leaving 2500 silent frames before 6000, so the onset is the loud
// start itself.
TEST_F(SignalEdgeTest, OnsetStopsAtAGapOfTwoSeconds) {
  load(8000, [](std::uint64_t frame) {
    if (frame >= 6000) return 16384;
    if (frame >= 2000 && frame < 3500) return 164;
    return 0;
  });
  EXPECT_EQ(edge(0, "onset"), Answer{6000});
}

TEST_F(SignalEdgeTest, OnsetNearTheStartReadsFromFrameZero) {
  load(3000, [](std::uint64_t frame) { return frame >= 100 ? 16384 : (frame >= 40 ? 200 : 0); });
  // Loud audio starts at 100, so the backward reading would reach before frame 0. It is clipped
  // there and still finds the faint start at 40.
  EXPECT_EQ(edge(0, "onset"), Answer{40});
}

TEST_F(SignalEdgeTest, OnsetWithoutSoundInItsScanAnswersTheBucketEnd) {
  load_buckets(3000, {});
  // At threshold 0 the silent start bucket 6 (96..111) qualifies. The silent audio gives the
  // refinement nothing to find, so the answer is the bucket's end, 112.
  EXPECT_EQ(edge(100, "onset", 0.0f), Answer{112});
  EXPECT_EQ(edge(100, "onset", 0.0f, 5), Answer{112});
  load_buckets(3000, {150});
  // Bucket 150 starts at 2400, beyond a 1000-frame window.
  EXPECT_EQ(edge(0, "onset", std::nullopt, 1000), Answer{});
}

TEST_F(SignalEdgeTest, OnsetFailsWhenTheAudioCannotBeRead) {
  load_buckets(3000, {20});
  // Removing the only audio file leaves the cache intact.
  std::filesystem::remove(session.sd1_files[0]);
  auto result = find_signal_edge(state, 0, 0, std::string("onset"), std::nullopt, std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().full_text(), "IO error: " + system_text::missing());
  EXPECT_EQ(edge(0, "forward"), Answer{320}) << "the bucket search itself never reads audio";
}

// A float recording is searched by its own values: 0.9 is loud at a threshold of 0.6, NaNs are
// silence, a stretch of 0.00005 stays below the refinement's threshold, and an infinity is full
// scale.
TEST_F(SignalEdgeTest, FloatRecordingIsSearchedByItsOwnValues) {
  options.bits = 32;
  options.float_samples = true;
  load(8000, [](std::uint64_t frame) {
    const float sign = frame % 2 == 0 ? 1.0f : -1.0f;
    float value = 0.0f;
    if (frame >= 500 && frame < 600) value = std::numeric_limits<float>::quiet_NaN();
    if (frame >= 1000 && frame < 3000) value = sign * 0.00005f;
    if (frame >= 3000 && frame < 5000) value = sign * 0.9f;
    if (frame == 6000) value = -std::numeric_limits<float>::infinity();
    return float_samples::stored(value);
  });
  // Bucket 187 (2992..3007) is the first to reach 0.6, and the bucket search answers its start.
  // Onset refines this to the exact frame, 3000. Backward at 1.0 finds the infinity at 6000 and
  // answers the end of its bucket, 6016.
  EXPECT_EQ(edge(0, "forward", 0.6f), Answer{2992});
  EXPECT_EQ(edge(0, "onset"), Answer{3000});
  EXPECT_EQ(edge(7999, "backward", 1.0f), Answer{6016});
}

TEST_F(SignalEdgeTest, FineScanCountsQuietRunsBackwardFromTheEnd) {
  load(100, [](std::uint64_t frame) {
    static const std::set<std::uint64_t> loud = {10, 11, 15, 16, 40, 90};
    return loud.count(frame) ? 1000 : 0;
  });
  struct Case {
    std::uint64_t start, length, quiet;
    Answer expected;
  };
  for (const Case& c : {Case{0, 100, 4, 90}, Case{0, 100, 49, 90}, Case{0, 100, 50, 10}, Case{0, 89, 23, 40},
                        Case{0, 89, 24, 10}, Case{9, 10, 2, 15}, Case{9, 10, 4, 10}, Case{12, 30, 3, 40},
                        Case{17, 20, 3, Answer{}}, Case{0, 0, 3, Answer{}}}) {
    // The scan looks backward from the end for the last loud frame, then keeps going. A quiet run
    // at least `quiet` frames long stops it, and the answer is the earliest loud frame after that
    // run. In 0+100, the run 41..89 is 49 frames long: it stops the scan at quiet 49, giving 90.
    // At quiet 50 the scan passes it and every later gap, reaching frame 0 and giving 10. Quiet
    // frames after the last loud frame never count.
    auto found = edge_fine_scan(session.sd1_files, 0, 2, SampleEncoding::Int16, c.start, c.length, 0.01f, c.quiet);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, c.expected) << c.start << "+" << c.length << " quiet " << c.quiet;
  }
}

// A mono session has only channel 0, so index 1 is refused.
TEST_F(SignalEdgeTest, RefusalsOfTheSessionAndChannel) {
  auto none = find_signal_edge(state, 0, 0, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().full_text(), "Validation error: No session loaded");
  load_buckets(100, {});
  auto out = find_signal_edge(state, 1, 0, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().full_text(), "Validation error: Channel index 1 out of range");
}

TEST_F(SignalEdgeTest, CommandEntryTakesOptionalArgumentsAndAnswersAFrameOrNull) {
  load_buckets(2000, {100});
  Runtime runtime{1, 1};
  auto run = [&](const nlohmann::json& args) {
    ArgReader reader("find_signal_edge", args);
    CommandContext context{state, runtime, reader};
    for (const auto& entry : signal_edge_command_entries()) {
      if (entry.name == "find_signal_edge") return entry.handler(context);
    }
    // If no entry has this name, the result is an error, so every expectation below fails.
    return CommandAnswer(tl::unexpected(std::string("missing")));
  };
  // Answers are JSON text. Explicit nulls for the optional arguments act as if they were left out.
  // Backward from frame 0 finds nothing and answers "null".
  EXPECT_EQ(run({{"channelIndex", 0}, {"fromFrame", 0}}), CommandAnswer("1600"));
  EXPECT_EQ(run({{"channelIndex", 0}, {"fromFrame", 0}, {"direction", nullptr}, {"threshold", nullptr}}),
            CommandAnswer("1600"));
  EXPECT_EQ(run({{"channelIndex", 0}, {"fromFrame", 0}, {"direction", "backward"}}), CommandAnswer("null"));
  auto bad = run({{"channelIndex", 0}, {"fromFrame", -1}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "invalid args `fromFrame` for command `find_signal_edge`: invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace veldrane
