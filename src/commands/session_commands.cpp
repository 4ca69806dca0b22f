/*
 * Reads one or two card folders into a new session, then makes it current, starts an audio player
 * if none is running and resets the peak data, all under the state's locks. get_session_info and
 * update_track_config read or edit that same session through the session lock.
 * session_command_entries binds each function to a command name and decodes its arguments first.
 * Each command runs synchronously and turns its result into a JSON answer, a null or a rejection
 * carrying the error text.
 */
#include "commands/session_commands.h"

#include <filesystem>

#include "audio/audio_player.h"
#include "commands/command_table.h"
#include "path_guard/path_guard.h"
#include "presets/track_record.h"

namespace veldrane {

Result<SessionInfo> load_session(AppState& state, std::string_view sd1_path,
                                 const std::optional<std::string>& sd2_path) {
  // Both paths are checked before any folder is read, so a bad second path fails with nothing
  // loaded and no state touched.
  auto sd1 = guard_existing_directory(sd1_path);
  if (!sd1) return fail(sd1.error());
  std::optional<std::filesystem::path> sd2;
  if (sd2_path) {
    auto guarded = guard_existing_directory(*sd2_path);
    if (!guarded) return fail(guarded.error());
    sd2 = std::move(*guarded);
  }
  // The folders are read before any lock is taken, so tasks keep using the previous session.
  auto loaded = load_session_folders(*sd1, sd2);
  if (!loaded) return fail(loaded.error());
  SessionInfo info = session_info_from(*loaded);

  // Each guard lives until the function returns, so session, player and peak locks end up held
  // together, taken in that order.
  auto session = state.lock_session();
  if (!session) return fail(session.error());
  **session = std::move(*loaded);

  auto player = state.lock_player();
  if (!player) return fail(player.error());
  // A player already running is kept, so a preview of the previous session plays on.
  std::optional<AudioPlayer>& current_player = **player;
  if (!current_player) {
    // If the player cannot start, the new session is already in place and the peak data keeps its
    // old contents.
    auto started = start_audio_player();
    if (!started) return fail(started.error());
    current_player.emplace(std::move(*started));
  }

  auto peaks = state.lock_peaks();
  if (!peaks) return fail(peaks.error());
  **peaks = PeakState{};
  return info;
}

Result<std::optional<SessionInfo>> get_session_info(AppState& state) {
  auto session = state.lock_session();
  if (!session) return fail(session.error());
  const std::optional<Session>& current = **session;
  // No session is a success with an empty optional; answer_session_info turns it into the JSON
  // text null.
  if (!current) return std::optional<SessionInfo>();
  return std::optional<SessionInfo>(session_info_from(*current));
}

const RecordSpec<TrackConfigUpdate>& track_config_update_spec() {
  // Built once on the first call and shared by the single and list readers.
  static const auto spec = track_record_spec<TrackConfigUpdate>("TrackConfigUpdate", read_index_value);
  return spec;
}

ReadResult<TrackConfigUpdate> read_track_config_update(const nlohmann::json& value) {
  return track_config_update_spec().read(value);
}

VoidResult update_track_config(AppState& state, const std::vector<TrackConfigUpdate>& updates) {
  return with_session(state, [&](Session& session) -> VoidResult {
    // Updates apply in order, so for a repeated index the last one wins; within tracks only the
    // first match is changed.
    for (const auto& update : updates) {
      for (auto& track : session.tracks) {
        if (track.index != update.index) continue;
        track.name = update.name;
        track.mode = update.mode;
        track.enabled = update.enabled;
        break;
      }
    }
    return {};
  });
}

namespace {

ReadResult<std::vector<TrackConfigUpdate>> read_track_updates(const nlohmann::json& value) {
  return read_record_list(value, track_config_update_spec());
}

CommandAnswer answer_session_info(const Result<std::optional<SessionInfo>>& result) {
  if (!result) return reject(result.error().full_text());
  if (!*result) return std::string("null");
  return to_json(**result);
}

}  // namespace

std::vector<CommandEntry> session_command_entries() {
  return {
      {"load_session", RunKind::Sync,
       takes(arg::text("sd1Path"), arg::optional_text("sd2Path"))
           .then([](CommandContext& ctx, const std::string& sd1, const std::optional<std::string>& sd2) {
             return answer_json(load_session(ctx.state, sd1, sd2));
           })},
      {"get_session_info", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer { return answer_session_info(get_session_info(ctx.state)); }},
      {"update_track_config", RunKind::Sync,
       takes(arg::record<std::vector<TrackConfigUpdate>>("tracks", read_track_updates))
           .then([](CommandContext& ctx, const std::vector<TrackConfigUpdate>& tracks) {
             return answer_null(update_track_config(ctx.state, tracks));
           })},
  };
}

}  // namespace veldrane
