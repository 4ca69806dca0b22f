/*
 * Checks AppState's three separately locked parts. Session and player start empty, and the peaks
 * part starts without waveforms or caches. An exception leaving a held guard poisons just that
 * part, and every later lock of it fails with a text whose category depends on the part. A guard
 * taken and released during some other exception's unwind does not poison. The last tests cover
 * require_session on an empty part and mutual exclusion between threads.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "commands/app_state.h"

namespace veldrane {
namespace {

const char* const kLockError = "Lock error: poisoned lock: another task failed inside";

// Leaves a held guard's scope by an exception, as a failing command would.
template <class Lock>
void fail_while_holding(Lock& lock) {
  // The guard is still alive when the exception is thrown and is destroyed while it unwinds;
  // catching here keeps the test running.
  try {
    auto guard = lock.lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(AppState, StartsEmptyAndUnpoisoned) {
  AppState state;
  auto session = state.lock_session();
  ASSERT_TRUE(session.has_value());
  EXPECT_FALSE((**session).has_value());
  auto player = state.lock_player();
  ASSERT_TRUE(player.has_value());
  EXPECT_FALSE((**player).has_value());
  auto peaks = state.lock_peaks();
  ASSERT_TRUE(peaks.has_value());
  EXPECT_FALSE((*peaks)->all_waveforms.has_value());
  EXPECT_TRUE((*peaks)->peak_caches.empty());
}

TEST(AppState, AnExceptionInsideAHeldGuardPoisonsOnlyThatPartForGood) {
  AppState state;
  fail_while_holding(state.session);
  // Two attempts show that the poison stays after the first failed lock.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto session = state.lock_session();
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().full_text(), std::string("Validation error: ") + kLockError);
  }
  EXPECT_TRUE(state.lock_player().has_value());
  EXPECT_TRUE(state.lock_peaks().has_value());
}

TEST(AppState, EachPartReportsItsOwnVariant) {
  AppState state;
  fail_while_holding(state.player);
  fail_while_holding(state.peaks);
  EXPECT_EQ(state.lock_player().error().full_text(), std::string("Audio playback error: ") + kLockError);
  EXPECT_EQ(state.lock_peaks().error().full_text(), std::string("Validation error: ") + kLockError);
  EXPECT_TRUE(state.lock_session().has_value());
}

TEST(AppState, AGuardReleasedNormallyDuringAnotherUnwindDoesNotPoison) {
  AppState state;
  try {
    // The exception is already in flight when this guard is taken and released.
    struct TakesDuringUnwind {
      AppState& state;
      // Runs during the unwind of the throw below, taking and releasing the session lock without
      // failing itself.
      ~TakesDuringUnwind() { (void)state.lock_session(); }
    } taker{state};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.lock_session().has_value());
}

TEST(AppState, RequireSessionRefusesAnEmptyPart) {
  std::optional<Session> none;
  EXPECT_EQ(require_session(none).error().full_text(), "Validation error: No session loaded");
  const std::optional<Session> const_none;
  EXPECT_EQ(require_session(const_none).error().full_text(), "Validation error: No session loaded");
  // A filled optional yields the session inside it, recognised by the value set beforehand.
  std::optional<Session> loaded = Session{};
  loaded->total_channels = 8;
  auto found = require_session(loaded);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)->total_channels, 8);
}

TEST(AppState, ConcurrentTakersAreSerialised) {
  AppState state;
  {
    // Fills the session once first, so the threads below can reach into it through both
    // dereferences.
    auto session = state.lock_session();
    session.value()->emplace();
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&state] {
      for (int i = 0; i < 1000; ++i) {
        auto session = state.lock_session();
        (**session)->sd1_total_frames += 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 1000 increments gives 4000 only if every lock_session excludes the others.
  EXPECT_EQ((**state.lock_session())->sd1_total_frames, 4000u);
}

}  // namespace
}  // namespace veldrane
