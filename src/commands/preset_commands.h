#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "presets/preset_file.h"

namespace veldrane {

class AppState;

// Writes the loaded session's whole track list as a preset file at the checked path, holding the
// session lock through the write.
VoidResult save_preset(AppState& state, std::string_view name, std::string_view path);
// The tracks of the preset file at the checked path, as stored.
Result<std::vector<PresetTrack>> load_preset(std::string_view path);
// The track names of the CSV file at the checked path.
Result<std::vector<std::string>> import_csv_names(std::string_view path);

}  // namespace veldrane
