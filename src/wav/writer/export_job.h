#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/json_writer.h"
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

// One progress record. During the export `current_track` is empty and `track_number` 0; the
// final record says "Complete". Byte counts measure source data consumed.
struct ExportProgress {
  std::string current_track;
  std::uint64_t track_number = 0;
  std::uint64_t total_tracks = 0;
  std::uint64_t frames_written = 0;
  std::uint64_t total_frames = 0;
  float percent = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t total_bytes = 0;

  friend bool operator==(const ExportProgress&, const ExportProgress&) = default;
};

// The written file names (without folder), in job order.
struct ExportResult {
  std::vector<std::string> files;
  std::uint64_t total_files = 0;
};

void write_json(JsonWriter& out, const ExportProgress& progress);
void write_json(JsonWriter& out, const ExportResult& result);

// Receives the progress records, on the job's thread. Records are sent and forgotten.
using ExportProgressSink = std::function<void(const ExportProgress&)>;

// What the export copies from the session under the session lock.
struct ExportSource {
  std::vector<TrackConfig> tracks;
  std::vector<std::filesystem::path> sd1_files;
  std::vector<std::filesystem::path> sd2_files;
  WavHeader format;
  std::uint64_t sd1_total_frames = 0;
  std::uint64_t sd2_total_frames = 0;
  // Each file's frames at load, in list order; when given, a file that holds fewer now or has
  // another format fails the export.
  std::vector<std::uint64_t> sd1_file_frames;
  std::vector<std::uint64_t> sd2_file_frames;
};

// What the export asks for besides the session.
struct ExportRequest {
  std::filesystem::path output_dir;  // canonical
  std::optional<std::uint64_t> start_frame;
  std::optional<std::uint64_t> end_frame;
  std::optional<std::string> file_suffix;
  OutputFormat output_format = OutputFormat::Int24;
};

// How the job reads and converts. Observable results (files, records, errors) do not depend on it.
struct ExportTuning {
  // Frames read per block, a multiple of 4096; 0 picks about 4 MiB of source data.
  std::size_t block_frames = 0;
  // Threads converting and writing, each owning some of the files; 0 picks by machine and job count.
  std::size_t worker_threads = 0;
};

// The tuning a job writing `files` files from source frames of `block_align` bytes runs with: the
// given values, with the defaults in place of 0, and never more workers than files.
ExportTuning effective_tuning(const ExportTuning& tuning, std::uint16_t block_align, std::size_t files);

// The files an export writes: disabled tracks and unpaired StereoRight tracks give none; a
// StereoLeft track takes the next track of the list (or its own index + 1 at the list's end) as
// its right channel.
std::vector<ExportJob> build_export_jobs(const std::vector<TrackConfig>& tracks);

// "{name}_{suffix}.wav", or "{name}.wav" without a suffix or with an empty one. "/", "\" and NUL
// become "_" so a name never leads out of the output folder.
std::string export_file_name(std::string_view name, const std::optional<std::string>& suffix);

// Writes every job's file for the range. Files appear under their names only when all of them
// are complete; on failure no new file is left behind and every file it would have replaced is
// back under its name. Leftovers of earlier exports killed in the output folder are removed first.
Result<ExportResult> run_export_job(const ExportSource& source, const ExportRequest& request,
                                    const ExportProgressSink& progress, const ExportTuning& tuning = {});

}  // namespace veldrane
