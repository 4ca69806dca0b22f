#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_error.h"
#include "session/session.h"
#include "wav/reader/wav_header.h"
#include "wav/writer/sample_convert.h"

namespace veldrane {

// One output file: a track's name and its 1 or 2 session-wide channels, left first.
struct ExportJob {
  std::string name;
  std::vector<std::uint64_t> channels;

  friend bool operator==(const ExportJob&, const ExportJob&) = default;
};

// What the export asks for besides the session.
struct ExportRequest {
  std::filesystem::path output_dir;  // canonical
  std::optional<std::uint64_t> start_frame;
  std::optional<std::uint64_t> end_frame;
  std::optional<std::string> file_suffix;
  OutputFormat output_format = OutputFormat::Int24;
};

// The files an export writes: disabled tracks and unpaired StereoRight tracks give none; a
// StereoLeft track takes the next track of the list (or its own index + 1 at the list's end) as
// its right channel.
std::vector<ExportJob> build_export_jobs(const std::vector<TrackConfig>& tracks);

// "{name}_{suffix}.wav", or "{name}.wav" without a suffix or with an empty one. What is no file
// name character (is_file_name_character) becomes "_", so a name never leads out of the output
// folder.
std::string export_file_name(std::string_view name, const std::optional<std::string>& suffix);

// Refuses a track whose file the session scan would take for a recording file when the folder
// holds a file the scan takes for one: the next load would read the track's file as part of that
// recording, or it would replace one of the recording's own files. What the folder holds decides,
// not which folder it is, so no spelling of its path (another letter case, a link, a second view
// of the folder) gets past. Other names are free everywhere, and such names in a folder that holds
// no recording file. The folder is listed once, when the first such name is checked; a folder
// that cannot be listed gives its error.
class RecordingFolderCheck {
 public:
  explicit RecordingFolderCheck(std::filesystem::path folder) : folder_(std::move(folder)) {}

  VoidResult operator()(std::string_view track_name, std::string_view file_name);

 private:
  std::filesystem::path folder_;
  std::optional<bool> holds_recording_;
};

// A job bound to its card: the card's channels and the file's name in the output folder.
struct PlacedJob {
  bool on_sd2 = false;
  std::vector<std::uint64_t> card_channels;
  std::string file_name;
};

// What an opened card delivers.
struct CardShape {
  std::uint16_t block_align = 0;
  std::uint64_t total_frames = 0;
};

// The frames of an export: from `start`, `range` of them (0 for an empty range).
struct ExportRange {
  std::uint64_t start = 0;
  std::uint64_t range = 0;
};

// Places every job on its card and names its file, refusing before any file exists whatever
// would make a file wrong or unwritable: a channel outside the recording, a pair split across
// the cards, two tracks writing one file, a file that would join a recording or replace one of its
// files (RecordingFolderCheck), frames that are not channels x sample bytes, or more samples
// than a WAV file holds. `sd2` is given when the session has a second card.
Result<std::vector<PlacedJob>> place_export_jobs(const std::vector<ExportJob>& jobs, const WavHeader& format,
                                                 const CardShape& sd1, const std::optional<CardShape>& sd2,
                                                 const ExportRequest& request, const ExportRange& frames);

}  // namespace veldrane
