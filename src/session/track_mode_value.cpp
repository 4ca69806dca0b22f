/*
 * Parses a TrackMode from JSON, either as a bare variant name or as an object whose one key is the
 * name and whose value is null. Both forms end in track_mode_by_name, so names match exactly, with
 * case, and an unknown name gets a message listing the three variants.
 */
#include "session/track_mode_value.h"

#include "base/json_values.h"

namespace veldrane {

namespace {

tl::expected<TrackMode, std::string> track_mode_by_name(std::string_view name) {
  if (name == "Mono") return TrackMode::Mono;
  if (name == "StereoLeft") return TrackMode::StereoLeft;
  if (name == "StereoRight") return TrackMode::StereoRight;
  return tl::unexpected(unknown_variant_message(name, kTrackModeVariants));
}

}  // namespace

tl::expected<TrackMode, std::string> track_mode_variant_from_value(const nlohmann::json& value) {
  // This stricter form refuses the object form and accepts only a string.
  if (!value.is_string()) return tl::unexpected(invalid_type_message(value, "variant identifier"));
  return track_mode_by_name(value.get_ref<const std::string&>());
}

tl::expected<TrackMode, std::string> track_mode_from_value(const nlohmann::json& value) {
  if (value.is_string()) return track_mode_by_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // {"Mono": null} passes; an empty object or one with two keys fails.
    if (value.size() != 1) return tl::unexpected(invalid_value_message(value, "map with a single key"));
    const auto entry = value.begin();
    auto mode = track_mode_by_name(entry.key());
    // An unknown key is reported before its value is checked.
    if (!mode) return mode;
    // {"Mono": 1} fails because the value must be null.
    if (!entry.value().is_null()) return tl::unexpected(invalid_type_message(entry.value(), "unit variant"));
    return mode;
  }
  return tl::unexpected(invalid_type_message(value, "string or map"));
}

}  // namespace veldrane
