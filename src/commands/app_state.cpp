/*
 * Turns the lock calls of AppState into Results: a poisoned peak or session lock gives a
 * validation error and a poisoned player lock an audio error, each with the same lock text.
 * require_session turns an empty session optional into "No session loaded".
 */
#include "commands/app_state.h"

#include <string>

namespace veldrane {

namespace {

std::string lock_error_text() { return "Lock error: " + std::string(kPoisonedLockText); }

AppError no_session_error() { return AppError::validation("No session loaded"); }

}  // namespace

Result<AppState::PeakGuard> AppState::lock_peaks() {
  auto guard = peaks.lock();
  if (!guard) return fail(AppError::validation(lock_error_text()));
  // The guard moves into the Result and keeps the mutex held until the caller drops it.
  return std::move(*guard);
}

Result<AppState::SessionGuard> AppState::lock_session() {
  auto guard = session.lock();
  if (!guard) return fail(AppError::validation(lock_error_text()));
  return std::move(*guard);
}

Result<AppState::PlayerGuard> AppState::lock_player() {
  auto guard = player.lock();
  if (!guard) return fail(AppError::audio(lock_error_text()));
  return std::move(*guard);
}

Result<const Session*> require_session(const std::optional<Session>& session) {
  if (!session) return fail(no_session_error());
  // The pointer points into the caller's optional, so it is meant to be used while the session
  // guard that owns that optional is still held.
  return &*session;
}

Result<Session*> require_session(std::optional<Session>& session) {
  if (!session) return fail(no_session_error());
  return &*session;
}

}  // namespace veldrane
