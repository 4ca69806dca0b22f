#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/record_reader.h"
#include "commands/app_state.h"
#include "session/session.h"

namespace veldrane {

// One track's settings as update_track_config receives them.
struct TrackConfigUpdate {
  std::uint64_t index = 0;
  std::string name;
  TrackMode mode = TrackMode::Mono;
  bool enabled = false;

  friend bool operator==(const TrackConfigUpdate&, const TrackConfigUpdate&) = default;
};

const RecordSpec<TrackConfigUpdate>& track_config_update_spec();
ReadResult<TrackConfigUpdate> read_track_config_update(const nlohmann::json& value);

// Opens one or two card folders, makes the result the current session, keeps or starts the
// player and empties the peak data. Takes session, player and peak data locks in that order.
Result<SessionInfo> load_session(AppState& state, std::string_view sd1_path,
                                 const std::optional<std::string>& sd2_path);

// The current session's description, or none when no session is loaded.
Result<std::optional<SessionInfo>> get_session_info(AppState& state);

// Applies each update to the first track with its index; unknown indexes are ignored.
VoidResult update_track_config(AppState& state, const std::vector<TrackConfigUpdate>& updates);

}  // namespace veldrane
