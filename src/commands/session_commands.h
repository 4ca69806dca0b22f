#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_error.h"
#include "commands/app_state.h"
#include "commands/record_reader.h"
#include "session/session.h"

namespace veldrane {

// Opens one or two card folders, makes the result the current session, keeps or starts the
// player and empties the peak data. Takes session, player and peak data locks in that order.
Result<SessionInfo> load_session(AppState& state, std::string_view sd1_path,
                                 const std::optional<std::string>& sd2_path);

// The current session's description, or none when no session is loaded.
Result<std::optional<SessionInfo>> get_session_info(AppState& state);

// Applies each update to the first track with its index; unknown indexes are ignored.
VoidResult update_track_config(AppState& state, const std::vector<TrackConfigUpdate>& updates);

}  // namespace veldrane
