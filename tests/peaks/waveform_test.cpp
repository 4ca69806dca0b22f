/*
 * Tests peak queries and waveform commands on real 16-bit fixture recordings: query_peaks on a
 * built cache, generate_waveform and generate_waveform_range with and without a cache,
 * generate_all_waveforms, and the JSON form of their results. Each WaveformTest load writes a new
 * one-card, two-channel session in its own folder and installs it in an AppState. It can also
 * build one channel's PeakCache and insert it under the peaks lock. Expected points come from
 * range_of, which recomputes min and max from the fixture's own sample function.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "commands/peak_commands.h"
#include "float_samples.h"
#include "peak_test_support.h"

namespace veldrane {
namespace {

using peaks_test::expected_decode;

// The bits argument 16 matches the fixture's options, so this is the float the reader is expected
// to decode for that frame.
float sample_of(std::uint64_t channel, std::uint64_t frame) {
  return expected_decode(fixture::sample_value(channel, frame, 16), 16);
}

// min and max from 0.0 over frames [from, to) of a 16-bit fixture channel.
std::pair<float, float> range_of(std::uint64_t channel, std::uint64_t from, std::uint64_t to) {
  // Because both bounds start at zero, an empty range gives (0, 0), the value padded points carry.
  float lo = 0.0f;
  float hi = 0.0f;
  for (std::uint64_t f = from; f < to; ++f) {
    lo = std::min(lo, sample_of(channel, f));
    hi = std::max(hi, sample_of(channel, f));
  }
  return {lo, hi};
}

class WaveformTest : public ::testing::Test {
 protected:
  // A one-card session of 2 channels of 16 bits, optionally with the cache of `channel` in memory.
  void load(std::vector<std::uint64_t> frames_per_file, bool with_cache = false, std::uint64_t channel = 1) {
    // The new file sizes are stored in the shared options before make_session writes the files.
    options.frames_per_file = std::move(frames_per_file);
    // The counter gives every load a new folder (S1, S2, …), so a later load never writes over
    // earlier files.
    session = peaks_test::make_session(dir / ("S" + std::to_string(++sessions)), options);
    peaks_test::install_session(state, session);
    if (with_cache) {
      // The levels are built from the card-1 files and total for `channel`; the cache that wraps
      // them goes into state only if building succeeds.
      auto levels = build_peak_cache(session.sd1_files, session.format, channel, session.sd1_total_frames, nullptr,
                                     static_cast<std::uint32_t>(channel));
      ASSERT_TRUE(levels.has_value());
      auto cache = std::make_shared<PeakCache>();
      cache->levels = std::move(*levels);
      cache->total_frames = session.sd1_total_frames;
      cache->channel_index = static_cast<std::uint32_t>(channel);
      // The rate is set by hand to 48000, the rate that the cached-path results below are expected
      // to report.
      cache->sample_rate = 48000;
      // The guard holds the peaks lock until the end of the block, so the insert happens under it.
      auto peaks = state.peaks.lock();
      (**peaks).peak_caches.insert(channel, cache);
    }
  }

  const PeakCache& cache(std::uint64_t channel) {
    auto peaks = state.peaks.lock();
    return *(**peaks).peak_caches.find(channel);
  }

  fixture::TempDir dir;
  fixture::WavOptions options{.channels = 2, .bits = 16};
  Session session;
  AppState state;
  int sessions = 0;
};

// A million frames over 1000 points is 1000 frames a point, and the level of 256-frame buckets is
// used. Since 1000000 / 256 = 3906.25, the end snaps out to 3907 buckets, or 1000192 frames. Point
// k merges buckets k*3907/1000 up to (k+1)*3907/1000, and always at least one. Point 0 takes
// buckets 0–2 (frames 0–767), and point 999 takes 3903–3906, clipped at 1000000 frames.
TEST_F(WaveformTest, QueryMergesTheLevelThatFitsAndSnapsOutward) {
  load({600000, 400000}, true);
  const PeakQuery query = query_peaks(cache(1), 0, 1000000, 1000);
  EXPECT_EQ(query.start_frame, 0u);
  EXPECT_EQ(query.end_frame, 1000192u);
  ASSERT_EQ(query.peaks.size(), 2000u);
  const std::uint64_t buckets = 3907;  // of 256 frames
  for (std::uint64_t k = 0; k < 1000; ++k) {
    const std::uint64_t lo = k * buckets / 1000;
    const std::uint64_t hi = std::max((k + 1) * buckets / 1000, lo + 1);
    const auto [mn, mx] = range_of(1, lo * 256, std::min<std::uint64_t>(hi * 256, 1000000));
    ASSERT_EQ(query.peaks[2 * k], mn) << k;
    ASSERT_EQ(query.peaks[2 * k + 1], mx) << k;
  }
}

// Each case gives the bucket size the chosen level must have. For example, 6400 frames over 100
// points is exactly 64 a point and picks 64, while 6399 falls back to 16. A count of 0 is answered
// as 1 point, and 0–50 over 100 points still uses 16. The end is the query end rounded up to the
// bucket size, but no further than the total rounded up the same way: 100000 over one 65536 bucket
// ends at 131072.
TEST_F(WaveformTest, QueryLevelChoiceCountsEqualityAsFitting) {
  load({100000}, true);
  const PeakCache& c = cache(1);
  struct Case {
    std::uint64_t start, end, n, fpp;
  };
  for (const Case& q : {Case{0, 6400, 100, 64}, Case{0, 6399, 100, 16}, Case{0, 100000, 1, 65536},
                        Case{0, 100000, 0, 65536}, Case{0, 50, 100, 16}}) {
    const PeakQuery query = query_peaks(c, q.start, q.end, q.n);
    const std::uint64_t n = q.n == 0 ? 1 : q.n;
    ASSERT_EQ(query.peaks.size(), 2 * n);
    const std::uint64_t covered = query.end_frame - query.start_frame;
    EXPECT_EQ(covered % q.fpp, 0u) << q.end << "/" << q.n;
    EXPECT_EQ(query.end_frame, std::min<std::uint64_t>((q.end + q.fpp - 1) / q.fpp * q.fpp,
                                                       (100000 + q.fpp - 1) / q.fpp * q.fpp))
        << q.end << "/" << q.n;
  }
  // An inverted range gives n zero points and returns start and end unchanged, with no error.
  const PeakQuery empty = query_peaks(c, 500, 400, 3);
  EXPECT_EQ(empty.peaks, std::vector<float>(6, 0.0f));
  EXPECT_EQ(empty.start_frame, 500u);
  EXPECT_EQ(empty.end_frame, 400u);
}

// Two frames a point is finer than the 16-frame base level, so each base bucket is repeated for 16
// / 2 = 8 consecutive points: point k takes bucket k / 8.
TEST_F(WaveformTest, WholeChannelFromTheCacheRepeatsBucketsWhenPointsOutnumberThem) {
  load({1000000}, true);
  auto result = generate_waveform(state, 1, 500000);
  ASSERT_TRUE(result.has_value()) << result.error().full_text();
  ASSERT_EQ(result->peaks.size(), 1000000u);
  const auto& base = cache(1).levels[0].peaks;
  for (std::uint64_t k = 0; k < 500000; ++k) {
    ASSERT_EQ(result->peaks[2 * k], base[2 * (k / 8)]) << k;
    ASSERT_EQ(result->peaks[2 * k + 1], base[2 * (k / 8) + 1]) << k;
  }
  EXPECT_EQ(result->total_frames, 1000000u);
  EXPECT_EQ(result->sample_rate, 48000u);
  EXPECT_EQ(result->duration_seconds, 1000000.0 / 48000.0);
}

// A request for 0 points is raised to 100 (200 values), and one for 10,000,000 is lowered to
// 5,000,000 (10,000,000 values).
TEST_F(WaveformTest, PointCountIsClampedTo100And5000000) {
  load({1000}, true);
  EXPECT_EQ(generate_waveform(state, 1, 0)->peaks.size(), 200u);
  EXPECT_EQ(generate_waveform(state, 1, 10000000)->peaks.size(), 10000000u);
}

// Without a cache, 50 frames cannot fill 100 points, so all 200 values are zero.
TEST_F(WaveformTest, WithoutCacheAShortCardGivesZeroPoints) {
  load({50});
  auto result = generate_waveform(state, 0, 100);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->peaks, std::vector<float>(200, 0.0f));
}

// 1000050 frames over 100 points gives 10000 frames a point (rounded down). The last 50 frames are
// never read, yet total_frames still reports them. Point 60 starts exactly at the file boundary of
// 600000.
TEST_F(WaveformTest, WithoutCacheEveryPointCoversExactlyItsFramesAndTheRemainderIsNotRead) {
  load({600000, 400050});
  auto result = generate_waveform(state, 1, 100);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->peaks.size(), 200u);
  for (std::uint64_t k = 0; k < 100; ++k) {
    const auto [mn, mx] = range_of(1, k * 10000, (k + 1) * 10000);
    EXPECT_EQ(result->peaks[2 * k], mn) << k;
    EXPECT_EQ(result->peaks[2 * k + 1], mx) << k;
  }
  EXPECT_EQ(result->total_frames, 1000050u);
}

// Raising the total after loading and installing the session again makes the reader expect 2000
// frames, or 20 a point. Only the first 50 points have audio behind them, and the remaining 50 are
// zero.
TEST_F(WaveformTest, WithoutCacheAudioEndingEarlyIsPadded) {
  load({1000});
  session.sd1_total_frames = 2000;
  peaks_test::install_session(state, session);
  auto result = generate_waveform(state, 0, 100);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->peaks.size(), 200u);
  for (std::uint64_t k = 0; k < 50; ++k) {
    const auto [mn, mx] = range_of(0, k * 20, (k + 1) * 20);
    EXPECT_EQ(result->peaks[2 * k], mn);
    EXPECT_EQ(result->peaks[2 * k + 1], mx);
  }
  EXPECT_EQ(std::vector<float>(result->peaks.begin() + 100, result->peaks.end()), std::vector<float>(100, 0.0f));
}

// 500000 frames over 100 points is 5000 a point, and the 4096 level is used. The start snaps down
// to 0 and the end up to 123 buckets (501000 / 4096 = 122.3), which is 503808 frames.
// frames_per_point reports 503808 / 100 = 5038, and point k merges buckets k*123/100 onward, at
// least one.
TEST_F(WaveformTest, RangeFromTheCacheSnapsToTheChosenLevel) {
  load({1000000}, true);
  auto result = generate_waveform_range(state, 1, 1000, 501000, 100);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->start_frame, 0u);
  EXPECT_EQ(result->end_frame, 503808u);
  EXPECT_EQ(result->frames_per_point, 5038u);
  EXPECT_EQ(result->sample_rate, 48000u);
  ASSERT_EQ(result->peaks.size(), 200u);
  for (std::uint64_t k = 0; k < 100; ++k) {
    const std::uint64_t lo = k * 123 / 100;
    const std::uint64_t hi = std::max((k + 1) * 123 / 100, lo + 1);
    const auto [mn, mx] = range_of(1, lo * 4096, hi * 4096);
    ASSERT_EQ(result->peaks[2 * k], mn) << k;
    ASSERT_EQ(result->peaks[2 * k + 1], mx) << k;
  }
}

// 1000 frames over 300 points is fewer frames a point than one 16-frame bucket, so the audio is
// read from the exact start. Each point takes 4 frames (1000 / 300 rounded up), so 250 points
// answer the request rather than 300.
TEST_F(WaveformTest, RangeWithTooFewBucketsReadsTheAudio) {
  load({100000}, true);
  auto result = generate_waveform_range(state, 1, 5003, 6003, 300);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->start_frame, 5003u);
  EXPECT_EQ(result->end_frame, 6003u);
  EXPECT_EQ(result->frames_per_point, 4u);
  ASSERT_EQ(result->peaks.size(), 500u);
  for (std::uint64_t k = 0; k < 250; ++k) {
    const auto [mn, mx] = range_of(1, 5003 + 4 * k, 5007 + 4 * k);
    EXPECT_EQ(result->peaks[2 * k], mn) << k;
    EXPECT_EQ(result->peaks[2 * k + 1], mx) << k;
  }
}

// The end of 5000 is clamped to the 1500-frame total, which leaves 900 frames. That gives 8 frames
// a point (900 / 128 rounded up) and 113 points. The last point covers only 1496–1499, and the
// points from 700 on are read from the second file.
TEST_F(WaveformTest, RangeWithoutCacheEndsWithAShorterPointAndCrossesFiles) {
  load({700, 800});
  auto result = generate_waveform_range(state, 0, 600, 5000, 128);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->frames_per_point, 8u);
  EXPECT_EQ(result->end_frame, 1500u);
  ASSERT_EQ(result->peaks.size(), 2u * 113u);
  for (std::uint64_t k = 0; k < 113; ++k) {
    const auto [mn, mx] = range_of(0, 600 + 8 * k, std::min<std::uint64_t>(608 + 8 * k, 1500));
    EXPECT_EQ(result->peaks[2 * k], mn) << k;
    EXPECT_EQ(result->peaks[2 * k + 1], mx) << k;
  }
}

// A range is rejected when it is inverted or starts at or beyond the total. An end past the total
// is clamped instead, as long as the start lies inside.
TEST_F(WaveformTest, RangeErrors) {
  load({1000});
  auto inverted = generate_waveform_range(state, 0, 500, 400, 100);
  ASSERT_FALSE(inverted.has_value());
  EXPECT_EQ(inverted.error().full_text(), "Validation error: Invalid range [500, 400) for total_frames 1000");
  auto beyond = generate_waveform_range(state, 0, 1000, 5000, 100);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().full_text(), "Validation error: Invalid range [1000, 5000) for total_frames 1000");
  auto clamped = generate_waveform_range(state, 0, 900, 5000, 100);
  ASSERT_TRUE(clamped.has_value());
  EXPECT_EQ(clamped->end_frame, 1000u);

  // Once the session claims 2000 frames, 1500–1600 passes validation, but the seek fails in the
  // 1000-frame file. The IO error text is nested inside the validation error.
  session.sd1_total_frames = 2000;
  peaks_test::install_session(state, session);
  auto seek = generate_waveform_range(state, 0, 1500, 1600, 100);
  ASSERT_FALSE(seek.has_value());
  EXPECT_EQ(seek.error().full_text(),
            "Validation error: Waveform seek failed at frame 1500: IO error: Frame 1500 is beyond total frames 1000");
}

// Before any load there is no session, and every command refuses. A two-channel session has only
// channel indices 0 and 1.
TEST_F(WaveformTest, SessionAndChannelRefusals) {
  auto none = generate_waveform(state, 0, 100);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().full_text(), "Validation error: No session loaded");
  EXPECT_EQ(generate_all_waveforms(state, 100).error().full_text(), "Validation error: No session loaded");
  load({100});
  auto out = generate_waveform_range(state, 2, 0, 10, 100);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().full_text(), "Validation error: Channel index 2 out of range");
}

// Card A has two channels with 50000 frames over two files, and card B has one empty file and
// channel offset 2. Four lists come back: A's two are filled and B's two are empty. A request for
// 5 points answers 20. Each value is max(-min, max) over a 16384-frame window starting at i * 2500
// and clipped to the total.
TEST_F(WaveformTest, OverviewOfTwoCardsIsComputedOnceAndKept) {
  fixture::WavOptions sd2 = options;
  sd2.frames_per_file = {0};
  sd2.channel_offset = 2;
  options.frames_per_file = {30000, 20000};
  session = peaks_test::make_session(dir / "A", options, dir / "B", &sd2);
  peaks_test::install_session(state, session);
  auto first = generate_all_waveforms(state, 5);
  ASSERT_TRUE(first.has_value()) << first.error().full_text();
  EXPECT_EQ(first->num_points, 20u);
  EXPECT_EQ(first->total_frames, 50000u);
  ASSERT_EQ(first->peaks.size(), 4u);
  for (std::uint64_t c = 0; c < 2; ++c) {
    ASSERT_EQ(first->peaks[c].size(), 20u);
    for (std::uint64_t i = 0; i < 20; ++i) {
      const std::uint64_t at = i * 50000 / 20;
      const auto [mn, mx] = range_of(c, at, std::min<std::uint64_t>(at + 16384, 50000));
      EXPECT_EQ(first->peaks[c][i], std::max(-mn, mx)) << c << "/" << i;
    }
  }
  EXPECT_TRUE(first->peaks[2].empty());
  EXPECT_TRUE(first->peaks[3].empty());

  // The request for 300 points still answers 20 points and the same lists, so the first result was
  // kept.
  auto again = generate_all_waveforms(state, 300);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->num_points, 20u);
  EXPECT_EQ(again->peaks, first->peaks);

  // Installing the session again drops the kept overview, so the request for 1000 is computed
  // afresh and answers 500 points.
  peaks_test::install_session(state, session);
  EXPECT_EQ(generate_all_waveforms(state, 1000)->num_points, 500u);
}

// Without a cache, the points of a float recording are its own values too (NaN as silence,
// clipped to full scale), in a range answer and in the overview.
TEST_F(WaveformTest, WithoutCacheAFloatRecordingIsReadByItsOwnValues) {
  // This assignment replaces all of the fixture's options with 2 channels of 32-bit float samples.
  // The sample function then stores the float values of float_samples at each frame.
  options = {.channels = 2, .bits = 32, .float_samples = true};
  options.sample = [](std::uint64_t channel, std::uint64_t frame) {
    return float_samples::stored(float_samples::value_at(channel, frame));
  };
  load({500, 300});
  // This lambda computes min and max from zero over the values the reader is expected to show,
  // rather than the stored ones.
  const auto shown_range = [](std::uint64_t channel, std::uint64_t from, std::uint64_t to) {
    float lo = 0.0f;
    float hi = 0.0f;
    for (std::uint64_t f = from; f < to; ++f) {
      lo = std::min(lo, float_samples::shown(float_samples::value_at(channel, f)));
      hi = std::max(hi, float_samples::shown(float_samples::value_at(channel, f)));
    }
    return std::pair{lo, hi};
  };

  // 700 frames over 100 points is exactly 7 frames a point, and the points cross the file boundary
  // at frame 500.
  auto range = generate_waveform_range(state, 1, 100, 800, 100);
  ASSERT_TRUE(range.has_value()) << range.error().full_text();
  ASSERT_EQ(range->frames_per_point, 7u);
  ASSERT_EQ(range->peaks.size(), 200u);
  for (std::uint64_t k = 0; k < 100; ++k) {
    const auto [mn, mx] = shown_range(1, 100 + 7 * k, std::min<std::uint64_t>(107 + 7 * k, 800));
    EXPECT_EQ(range->peaks[2 * k], mn) << k;
    EXPECT_EQ(range->peaks[2 * k + 1], mx) << k;
  }

  auto overview = generate_all_waveforms(state, 20);
  ASSERT_TRUE(overview.has_value()) << overview.error().full_text();
  ASSERT_EQ(overview->peaks.size(), 2u);
  for (std::uint64_t c = 0; c < 2; ++c) {
    ASSERT_EQ(overview->peaks[c].size(), 20u);
    for (std::uint64_t i = 0; i < 20; ++i) {
      // Each overview window runs to the end of the 800 frames, because the 16384-frame window is
      // longer than what remains from any start of i * 40.
      const auto [mn, mx] = shown_range(c, i * 800 / 20, 800);
      EXPECT_EQ(overview->peaks[c][i], std::max(-mn, mx)) << c << "/" << i;
    }
  }
}

// Files that hold fewer frames than the session says (replaced after the load): the overview's
// seek past their end fails the command instead of answering shorter lists.
TEST_F(WaveformTest, OverviewSeekFailureIsAnswered) {
  // Two files of 1000 frames are written, but the session claims 4000. The overview therefore runs
  // out of frames at 2000.
  options.frames_per_file = {1000, 1000};
  session = peaks_test::make_session(dir / "A", options);
  session.sd1_total_frames = 4000;
  peaks_test::install_session(state, session);
  auto overview = generate_all_waveforms(state, 20);
  ASSERT_FALSE(overview.has_value());
  EXPECT_EQ(overview.error().full_text(), "IO error: Frame 2000 is beyond total frames 2000");

  // Nothing was kept: the next request reads again.
  {
    // The block releases the session lock before the next command runs. Correcting the total there
    // shows that the failure left nothing behind.
    auto held = state.session.lock();
    (**held)->sd1_total_frames = 2000;
  }
  auto fresh = generate_all_waveforms(state, 20);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().full_text();
  EXPECT_EQ(fresh->peaks[0].size(), 20u);
}

// Fields come out in declaration order. Whole-number floats keep a ".0" suffix, a NaN duration
// becomes null, and AllWaveforms nests one array per channel.
TEST(WaveformJson, RecordsInTheirFieldOrder) {
  EXPECT_EQ(to_json(WaveformResult{{-0.5f, 1.0f}, 96000, 48000, 2.0}),
            R"({"peaks":[-0.5,1.0],"total_frames":96000,"sample_rate":48000,"duration_seconds":2.0})");
  EXPECT_EQ(to_json(WaveformResult{{}, 0, 0, std::nan("")}),
            R"({"peaks":[],"total_frames":0,"sample_rate":0,"duration_seconds":null})");
  EXPECT_EQ(to_json(WaveformRangeResult{{0.0f, 0.25f}, 16, 32, 16, 44100}),
            R"({"peaks":[0.0,0.25],"start_frame":16,"end_frame":32,"frames_per_point":16,"sample_rate":44100})");
  EXPECT_EQ(to_json(AllWaveforms{{{0.5f}, {}}, 20, 7}), R"({"peaks":[[0.5],[]],"num_points":20,"total_frames":7})");
}

}  // namespace
}  // namespace veldrane
