#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "export/export_job.h"

namespace veldrane {

class AppState;
class Runtime;

// The arguments of export_tracks, as decoded.
struct ExportTracksArgs {
  std::string output_dir;
  std::optional<std::uint64_t> start_frame;
  std::optional<std::uint64_t> end_frame;
  std::optional<std::string> file_suffix;
  std::optional<std::string> output_format;
};

// Checks the output folder, copies what the export needs from the session under its lock and
// runs the export on the runtime's blocking pool. Runs on a task thread.
Result<ExportResult> export_tracks(AppState& state, Runtime& runtime, const ExportTracksArgs& args,
                                   const ExportProgressSink& progress, const ExportTuning& tuning = {});

// The names of `names` whose export file already exists in the output folder, in the order given.
// A name whose file would join a recording the folder holds is refused as the export refuses it,
// so no one is asked whether to overwrite a recording file.
Result<std::vector<std::string>> check_duplicate_names(std::string_view output_dir,
                                                       const std::vector<std::string>& names,
                                                       const std::optional<std::string>& file_suffix);

using FileManagerOpener = std::function<VoidResult(const std::filesystem::path&)>;

// Opens an existing folder, or else an existing file, with `open` (the platform's file manager
// unless a caller substitutes its own).
VoidResult reveal_in_finder(std::string_view path, const FileManagerOpener& open);
VoidResult reveal_in_finder(std::string_view path);

}  // namespace veldrane
