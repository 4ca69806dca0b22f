#pragma once

#include <exception>
#include <mutex>
#include <type_traits>
#include <optional>
#include <string_view>

#include "audio/audio_player.h"
#include "base/app_error.h"
#include "peak_cache/peak_state.h"
#include "session/session.h"

namespace veldrane {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// A mutex with a lasting poisoned mark: a holder whose scope is left by an exception poisons it
// for the rest of the run, and later takers are refused.
template <class T>
class PoisonableLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(other.owner_), lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonableLock;
    explicit Guard(PoisonableLock* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonableLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // The guard, or nothing when the lock is poisoned (it is released again at once).
  std::optional<Guard> lock() {
    Guard guard(this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // written and read only under mutex_
  T value_{};
};

// The one shared state of the run. Lock order when more than one part is held: session, player,
// peak data; released in reverse.
class AppState {
 public:
  using PeakGuard = PoisonableLock<PeakState>::Guard;
  using SessionGuard = PoisonableLock<std::optional<Session>>::Guard;
  using PlayerGuard = PoisonableLock<std::optional<AudioPlayer>>::Guard;

  // Validation "Lock error: {}" when poisoned.
  Result<PeakGuard> lock_peaks();
  // Validation "Lock error: {}" when poisoned.
  Result<SessionGuard> lock_session();
  // Audio "Lock error: {}" when poisoned.
  Result<PlayerGuard> lock_player();

  PoisonableLock<PeakState> peaks;
  PoisonableLock<std::optional<Session>> session;
  PoisonableLock<std::optional<AudioPlayer>> player;
};

// The loaded session, or Validation "No session loaded".
Result<const Session*> require_session(const std::optional<Session>& session);
Result<Session*> require_session(std::optional<Session>& session);

template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<tl::expected<T, AppError>> {
  using type = tl::expected<T, AppError>;
};

// Runs `work` on the loaded session while holding the session lock, and gives back its result
// (a plain value or a Result) as a Result; fails as lock_session and require_session do.
template <class F>
auto with_session(AppState& state, F&& work) -> typename AsResult<std::invoke_result_t<F&, Session&>>::type {
  auto guard = state.lock_session();
  if (!guard) return fail(guard.error());
  auto session = require_session(**guard);
  if (!session) return fail(session.error());
  return work(**session);
}

}  // namespace veldrane
