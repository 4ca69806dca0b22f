#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "base/json_writer.h"
#include "export/export_plan.h"
#include "export/worker_start.h"
#include "session/session.h"
#include "wav/reader/wav_header.h"

namespace veldrane {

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

// Receives the progress records, on the job's thread. Records are sent and forgotten. What it throws
// ends the job as a failure does and comes out of run_export_job.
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

// How the job reads and converts. Observable results (files, records, errors) do not depend on it,
// as long as its threads start.
struct ExportTuning {
  // Frames read per block, a multiple of 4096; 0 picks about 4 MiB of source data.
  std::size_t block_frames = 0;
  // Threads reading, converting and writing, each a block at a time; 0 picks by machine and job
  // count.
  std::size_t worker_threads = 0;
  // How each of those threads is started; empty for std::jthread.
  WorkerStart start_worker;
};

// The tuning a job writing `files` files from source frames of `block_align` bytes runs with: the
// given values, with the defaults in place of 0, never more workers than files and at least one.
ExportTuning effective_tuning(const ExportTuning& tuning, std::uint16_t block_align, std::size_t files);

// Writes every job's file for the range under a temporary name and, once all of them are
// complete, renames each over its name, one after the other (commit_files): each name holds its
// old file or its complete new one whenever the process ends. A failure before the renames leaves
// the folder's files as they were; a rename that fails stops them, and its error names the files
// already replaced. No temporary of the export is left after a failure. The temporaries that
// killed exports left in the output folder are removed first, where the file system's locks tell
// them from those of exports still running.
Result<ExportResult> run_export_job(const ExportSource& source, const ExportRequest& request,
                                    const ExportProgressSink& progress, const ExportTuning& tuning = {});

}  // namespace veldrane
