#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/json_writer.h"
#include "base/record_reader.h"
#include "session/session.h"

namespace veldrane {

// A preset track carries exactly a track row's four fields, in its JSON form.
using PresetTrack = TrackConfig;

struct Preset {
  std::string name;
  std::vector<PresetTrack> tracks;

  friend bool operator==(const Preset&, const Preset&) = default;
};

void write_json(JsonWriter& out, const Preset& preset);

const RecordSpec<PresetTrack>& preset_track_spec();
const RecordSpec<Preset>& preset_spec();

// The indented file, replacing any file at `path` through a new temporary file and a rename.
VoidResult write_preset_file(const std::filesystem::path& path, const Preset& preset);
// Io when unreadable or not UTF-8; Validation "Invalid preset file: {}" when not a preset.
Result<Preset> read_preset_file(const std::filesystem::path& path);

}  // namespace veldrane
