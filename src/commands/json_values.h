#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "session/session.h"

namespace veldrane {

// Decoding messages shared by command arguments and the record readers.

// What a found value is called in "invalid type: {}, expected {}": `string "a"`, integer `-1`,
// floating point `1.5`, boolean `true`, null, sequence, map.
std::string describe_found(const nlohmann::json& value);
std::string invalid_type_message(const nlohmann::json& found, std::string_view expected);
std::string invalid_value_message(const nlohmann::json& found, std::string_view expected);
std::string missing_field_message(std::string_view field);
std::string duplicate_field_message(std::string_view field);
std::string invalid_length_message(std::uint64_t found, std::string_view expected);
std::string unknown_variant_message(std::string_view found, std::string_view expected_list);

// A non-negative JSON integer up to the 64-bit maximum; `expected` names the type in messages.
tl::expected<std::uint64_t, std::string> u64_from_value(const nlohmann::json& value, std::string_view expected);
tl::expected<std::string, std::string> string_from_value(const nlohmann::json& value);
tl::expected<bool, std::string> bool_from_value(const nlohmann::json& value);

// "Mono", "StereoLeft" or "StereoRight" as a string, or an object with that one key and a null
// value.
tl::expected<TrackMode, std::string> track_mode_from_value(const nlohmann::json& value);
// The variant name alone.
tl::expected<TrackMode, std::string> track_mode_variant_from_value(const nlohmann::json& value);
// "expected one of `Mono`, `StereoLeft`, `StereoRight`"
inline constexpr std::string_view kTrackModeVariants = "one of `Mono`, `StereoLeft`, `StereoRight`";

}  // namespace veldrane
