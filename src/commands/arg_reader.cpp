/*
 * Implements ArgReader's typed readers. Each one looks its key up through required or optional,
 * converts the JSON value with the base/json_values converters, and passes any converter message
 * through wrap so the rejection names both the key and the command. A missing required key already
 * comes back wrapped, so callers forward it unchanged. Arguments that are not a JSON object read
 * as if no key were present.
 */
#include "commands/command_table.h"

#include <cmath>
#include <limits>

#include "base/json_values.h"

namespace veldrane {

namespace {

std::string missing_key_message(std::string_view command, std::string_view key) {
  // Example: a missing "path" in import_csv_names gives "invalid args `path` for command
  // `import_csv_names`: command import_csv_names missing required key path".
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string no_channel_message() { return "this caller cannot open progress channels"; }

const nlohmann::json* find_key(const nlohmann::json& args, std::string_view key) {
  // Arguments that are not an object count as an object without keys.
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

double number_value(const nlohmann::json& value) {
  // Unsigned is tested first so that values above the int64 maximum keep their magnitude; the
  // integer branch then covers negatives, and anything else is read as floating point. Integers
  // beyond 2^53 round to the nearest double.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return value.get<double>();
}

// Magnitudes beyond the 32-bit range become infinities rather than an undefined conversion.
float narrow_to_f32(double value) {
  // Infinities and NaN skip this branch and go through the cast unchanged. Example: 1e39 gives
  // +infinity, while 1e30 casts to the nearest float.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    return value > 0 ? infinity : -infinity;
  }
  return static_cast<float>(value);
}

}  // namespace

// Only a pointer to `args` is kept, so the JSON must outlive the reader; the command name is
// copied.
ArgReader::ArgReader(std::string_view command, const nlohmann::json& args, ChannelResolver resolver)
    : command_(command), args_(&args), resolver_(std::move(resolver)) {}

std::string ArgReader::wrap(std::string_view key, std::string_view message) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += message;
  return text;
}

ArgReader::Decoded<const nlohmann::json*> ArgReader::required(std::string_view key) const {
  const auto* value = find_key(*args_, key);
  if (value == nullptr) return tl::unexpected(wrap(key, missing_key_message(command_, key)));
  return value;
}

ArgReader::Decoded<const nlohmann::json*> ArgReader::optional(std::string_view key) const {
  const auto* value = find_key(*args_, key);
  // A key set to JSON null reads as absent, so the optional readers give nullopt for both cases.
  if (value == nullptr || value->is_null()) return nullptr;
  return value;
}

ArgReader::Decoded<std::string> ArgReader::text(std::string_view key) const {
  auto value = required(key);
  // required's error is already the full rejection text, so it is forwarded without wrapping it a
  // second time.
  if (!value) return tl::unexpected(value.error());
  auto text = string_from_value(**value);
  if (!text) return tl::unexpected(wrap(key, text.error()));
  return std::move(*text);
}

ArgReader::Decoded<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  auto value = optional(key);
  if (!value) return tl::unexpected(value.error());
  if (*value == nullptr) return std::nullopt;
  auto text = string_from_value(**value);
  if (!text) return tl::unexpected(wrap(key, text.error()));
  return std::optional<std::string>(std::move(*text));
}

ArgReader::Decoded<std::uint64_t> ArgReader::index(std::string_view key) const {
  auto value = required(key);
  if (!value) return tl::unexpected(value.error());
  // index and frame differ only in the type name given to u64_from_value, which shows up in its
  // message.
  auto number = u64_from_value(**value, kIndexTypeName);
  if (!number) return tl::unexpected(wrap(key, number.error()));
  return *number;
}

ArgReader::Decoded<std::uint64_t> ArgReader::frame(std::string_view key) const {
  auto value = required(key);
  if (!value) return tl::unexpected(value.error());
  auto number = u64_from_value(**value, kFrameTypeName);
  if (!number) return tl::unexpected(wrap(key, number.error()));
  return *number;
}

ArgReader::Decoded<std::optional<std::uint64_t>> ArgReader::optional_frame(std::string_view key) const {
  auto value = optional(key);
  if (!value) return tl::unexpected(value.error());
  if (*value == nullptr) return std::nullopt;
  auto number = u64_from_value(**value, kFrameTypeName);
  if (!number) return tl::unexpected(wrap(key, number.error()));
  return std::optional<std::uint64_t>(*number);
}

ArgReader::Decoded<double> ArgReader::float64(std::string_view key) const {
  auto value = required(key);
  if (!value) return tl::unexpected(value.error());
  // Any JSON number is accepted, integer or floating; strings, booleans and other kinds are
  // rejected.
  if (!(*value)->is_number()) return tl::unexpected(wrap(key, invalid_type_message(**value, kFloatTypeName)));
  return number_value(**value);
}

ArgReader::Decoded<std::optional<float>> ArgReader::optional_small_float(std::string_view key) const {
  auto value = optional(key);
  if (!value) return tl::unexpected(value.error());
  if (*value == nullptr) return std::nullopt;
  if (!(*value)->is_number()) {
    return tl::unexpected(wrap(key, invalid_type_message(**value, kSmallFloatTypeName)));
  }
  // narrow_to_f32 turns magnitudes beyond the float range into infinities.
  return std::optional<float>(narrow_to_f32(number_value(**value)));
}

ArgReader::Decoded<bool> ArgReader::flag(std::string_view key) const {
  auto value = required(key);
  if (!value) return tl::unexpected(value.error());
  auto flag = bool_from_value(**value);
  if (!flag) return tl::unexpected(wrap(key, flag.error()));
  return *flag;
}

ArgReader::Decoded<std::vector<std::string>> ArgReader::text_list(std::string_view key) const {
  auto value = required(key);
  if (!value) return tl::unexpected(value.error());
  const auto& list = **value;
  // A value that is not an array is described as "a sequence" in the message.
  if (!list.is_array()) return tl::unexpected(wrap(key, invalid_type_message(list, "a sequence")));
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const auto& element : list) {
    auto text = string_from_value(element);
    // The first element that is not text fails the whole list, with no partial result.
    if (!text) return tl::unexpected(wrap(key, text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

ArgReader::Decoded<std::shared_ptr<ProgressChannel>> ArgReader::progress_channel(std::string_view key) const {
  auto value = required(key);
  if (!value) return tl::unexpected(value.error());
  // The resolver is checked after the key, so a missing key is reported even for a caller that
  // cannot open channels; the resolver's own message is wrapped like the others.
  if (!resolver_) return tl::unexpected(wrap(key, no_channel_message()));
  auto channel = resolver_(**value);
  if (!channel) return tl::unexpected(wrap(key, channel.error()));
  return std::move(*channel);
}

}  // namespace veldrane
