/*
 * Turns presets to JSON and back. `write_json` writes the name and then the track list. The specs
 * describe the same two fields for the reader, building the track spec from the shared track
 * record. The file functions pair these with whole-file text reads and writes.
 */
#include "presets/preset_file.h"

#include "presets/text_file.h"
#include "presets/track_record.h"

namespace veldrane {

void write_json(JsonWriter& out, const Preset& preset) {
  out.begin_object();
  out.key("name").string(preset.name);
  write_tracks_field(out, preset.tracks);
  out.end_object();
}

const RecordSpec<PresetTrack>& preset_track_spec() {
  // The spec is built once, on the first call, and the returned reference stays valid for the
  // program's life.
  static const auto spec = track_record_spec<PresetTrack>("PresetTrack", read_u64_value);
  return spec;
}

const RecordSpec<Preset>& preset_spec() {
  static const RecordSpec<Preset> spec("Preset", {
                                                     value_field("name", &Preset::name, string_from_value),
                                                     record_list_field("tracks", &Preset::tracks, preset_track_spec()),
                                                 });
  return spec;
}

VoidResult write_preset_file(const std::filesystem::path& path, const Preset& preset) {
  return write_text_file(path, to_json(preset, true));
}

Result<Preset> read_preset_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return fail(text.error());
  auto preset = preset_spec().read_text(*text);
  // Text that reads but does not fit the spec becomes a validation error, while read failures pass
  // through unchanged.
  if (!preset) return fail(AppError::validation("Invalid preset file: " + preset.error()));
  return std::move(*preset);
}

}  // namespace veldrane
