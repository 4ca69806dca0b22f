#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace veldrane {

// Decoding messages shared by command arguments and the record readers.

// Short names of the numeric argument kinds in decoding messages.
inline constexpr std::string_view kIndexTypeName = "usize";
inline constexpr std::string_view kFrameTypeName = "u64";
inline constexpr std::string_view kFloatTypeName = "f64";
inline constexpr std::string_view kSmallFloatTypeName = "f32";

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

}  // namespace veldrane
