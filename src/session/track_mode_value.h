#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "session/session.h"

namespace veldrane {

// "Mono", "StereoLeft" or "StereoRight" as a string, or an object with that one key and a null
// value.
tl::expected<TrackMode, std::string> track_mode_from_value(const nlohmann::json& value);
// The variant name alone.
tl::expected<TrackMode, std::string> track_mode_variant_from_value(const nlohmann::json& value);
// "expected one of `Mono`, `StereoLeft`, `StereoRight`"
inline constexpr std::string_view kTrackModeVariants = "one of `Mono`, `StereoLeft`, `StereoRight`";

}  // namespace veldrane
