#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/peak_commands.h"
#include "peak_cache/peak_cache_file.h"
#include "peak_test_support.h"

namespace veldrane {
namespace {

// Requests for the same and for different channels run as tasks while sessions are loaded in
// between and the synchronous queries run on the calling thread.
TEST(PeakConcurrency, RequestsQueriesAndSessionLoadsInterleaveSafely) {
  peaks_test::CacheHome home;
  fixture::TempDir dir;
  const fixture::WavOptions a_options{.channels = 4, .bits = 24, .frames_per_file = {40000, 30000}};
  fixture::WavOptions b_options = a_options;
  b_options.frames_per_file = {50000};
  const Session a = peaks_test::make_session(dir / "A", a_options);
  const Session b = peaks_test::make_session(dir / "B", b_options);
  AppState state;
  peaks_test::install_session(state, a);

  std::atomic<int> failures{0};
  {
    Runtime runtime{4, 4};
    for (int round = 0; round < 6; ++round) {
      for (std::uint64_t channel : {0, 0, 1, 2, 3, 3}) {
        runtime.spawn([&state, &runtime, &failures, channel] {
          auto progress = std::make_shared<peaks_test::RecordingChannel>();
          if (!ensure_peak_cache_for_channel(state, runtime, channel, progress)) ++failures;
        });
      }
      for (int query = 0; query < 5; ++query) {
        EXPECT_TRUE(generate_waveform(state, 1, 300).has_value());
        EXPECT_TRUE(generate_waveform_range(state, 2, 100, 20000, 200).has_value());
        EXPECT_TRUE(find_signal_edge(state, 3, 0, std::string("onset"), std::nullopt, std::nullopt).has_value());
      }
      EXPECT_TRUE(generate_all_waveforms(state, 50).has_value());
      peaks_test::install_session(state, round % 2 == 0 ? b : a);
    }
    runtime.wait_idle();
  }
  EXPECT_EQ(failures.load(), 0);

  // The last round loaded `a` again; whatever finished after it, the map holds only its caches.
  const std::uint64_t current = session_cache_key(a);
  auto peaks = state.peaks.lock();
  for (const std::uint64_t channel : (**peaks).peak_caches.channels()) {
    const auto cache = (**peaks).peak_caches.find(channel);
    EXPECT_EQ(cache->key, current) << "channel " << channel;
    EXPECT_EQ(cache->total_frames, 70000u) << "channel " << channel;
  }
}

// With a budget that holds no more than the caches it must keep, requests drop and queries load
// caches again all the time; every answer stays what it is with every cache in memory.
TEST(PeakConcurrency, DropsAndReloadsUnderATinyBudgetLeaveEveryAnswerAsItWas) {
  peaks_test::CacheHome home;
  fixture::TempDir dir;
  const Session session =
      peaks_test::make_session(dir / "A", {.channels = 4, .bits = 24, .frames_per_file = {40000, 30000}});
  auto answers = [](AppState& state, std::uint64_t channel) {
    auto waveform = generate_waveform(state, channel, 300);
    auto edge = find_signal_edge(state, channel, 20000, std::string("backward"), 0.5f, std::nullopt);
    if (!waveform || !edge) return std::string("failed");
    return to_json(*waveform) + " " + (*edge ? std::to_string(**edge) : "null");
  };
  std::vector<std::string> expected;
  {
    AppState full;
    peaks_test::install_session(full, session);
    Runtime runtime{1, 1};
    for (std::uint64_t channel = 0; channel < 4; ++channel) {
      ASSERT_TRUE(ensure_peak_cache_for_channel(full, runtime, channel, nullptr).has_value());
      expected.push_back(answers(full, channel));
    }
  }

  AppState state;
  peaks_test::install_session(state, session);
  state.peaks.lock().value()->peak_caches = PeakCacheMap(1);
  std::atomic<int> failures{0};
  {
    Runtime runtime{4, 4};
    for (std::uint64_t channel = 0; channel < 4; ++channel) {
      ASSERT_TRUE(ensure_peak_cache_for_channel(state, runtime, channel, nullptr).has_value());
    }
    for (int round = 0; round < 4; ++round) {
      for (std::uint64_t channel : {2, 0, 3, 1}) {
        runtime.spawn([&state, &runtime, &failures, channel] {
          if (!ensure_peak_cache_for_channel(state, runtime, channel, nullptr)) ++failures;
        });
      }
      for (std::uint64_t channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(answers(state, channel), expected[channel]) << "round " << round << ", channel " << channel;
      }
    }
    runtime.wait_idle();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LT(state.peaks.lock().value()->peak_caches.channels().size(), 4u) << "caches were dropped";
}

}  // namespace
}  // namespace veldrane
