/*
 * Produces the wording of decoding failures and extracts basic values from parsed JSON. Each
 * extractor returns either the value or a message built by these helpers. `describe_found` names a
 * found value by its JSON type, quoting strings and printing numbers, so messages read like
 * "invalid type: string \"a\", expected a boolean".
 */
#include "base/json_values.h"

#include "base/app_error.h"
#include "base/json_writer.h"

namespace veldrane {

std::string describe_found(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::string: return "string " + quoted_debug(value.get_ref<const std::string&>());
    // Both integer representations print the same way, as integer followed by the number in
    // backticks.
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Floats always use plain notation, so 1e20 reads "floating point `100000000000000000000.0`".
    case T::number_float: return "floating point `" + format_f64_plain(value.get<double>()) + "`";
    case T::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::null: return "null";
    case T::array: return "sequence";
    case T::object: return "map";
    // Binary and discarded values get their own names; any other value falls back to "unit" below.
    case T::binary: return "byte array";
    case T::discarded: return "unit";
  }
  return "unit";
}

std::string invalid_type_message(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_value_message(const nlohmann::json& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicate_field_message(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

std::string invalid_length_message(std::uint64_t found, std::string_view expected) {
  return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

std::string unknown_variant_message(std::string_view found, std::string_view expected_list) {
  return "unknown variant `" + std::string(found) + "`, expected " + std::string(expected_list);
}

tl::expected<std::uint64_t, std::string> u64_from_value(const nlohmann::json& value, std::string_view expected) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A signed integer is accepted only when it is non-negative. -1 gives "invalid value: integer
  // `-1`, expected …", whereas a string or float gives "invalid type".
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return tl::unexpected(invalid_value_message(value, expected));
  }
  return tl::unexpected(invalid_type_message(value, expected));
}

tl::expected<std::string, std::string> string_from_value(const nlohmann::json& value) {
  // Only real strings pass; numbers and booleans are not converted to text.
  if (value.is_string()) return value.get<std::string>();
  return tl::unexpected(invalid_type_message(value, "a string"));
}

tl::expected<bool, std::string> bool_from_value(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return tl::unexpected(invalid_type_message(value, "a boolean"));
}

}  // namespace veldrane
