/*
 * Runs one export from start to end. It opens a reader per card, seeking the first one to the
 * range's start, and places the jobs against the cards' shapes. It then creates a writer per
 * placed job and adds readers until each card has one per worker. The pipeline copies the range
 * block by block while a ProgressTracker turns the per-block frame counts into records. The
 * writers are then finished and committed in turn, and any failure returns at once, before later
 * steps run.
 */
#include "export/export_job.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include "export/export_commit.h"
#include "export/export_pipeline.h"
#include "platform/temporary_file.h"
#include "wav/reader/multi_file_reader.h"
#include "wav/writer/track_writer.h"

namespace veldrane {

namespace {

// Progress is judged per 4,096 frames, whatever block size the job reads.
constexpr std::uint64_t kProgressStepFrames = 4096;
// 4 << 20 is 4,194,304 bytes of source data per read block when the tuning leaves block_frames at
// 0.
constexpr std::size_t kTargetBlockBytes = 4 << 20;
constexpr std::size_t kMaxWorkers = 4;

using std::to_string;

// "SD1 seek to frame {} failed: {}" / "SD2 seek to frame {} failed: {}"
AppError seek_error(std::string_view card, std::uint64_t frame, const AppError& error) {
  return AppError::export_error(std::string(card) + " seek to frame " + to_string(frame) +
                                " failed: " + error.full_text());
}

// Replays the progress rule over `frames` more frames of the range, one 4,096-frame step at a time.
class ProgressTracker {
 public:
  ProgressTracker(const ExportProgressSink& sink, std::uint64_t range, std::uint64_t bytes_per_frame,
                  std::uint64_t total_tracks)
      : sink_(sink), range_(range), bytes_per_frame_(bytes_per_frame), total_tracks_(total_tracks) {}

  // Stepping in fixed 4,096-frame steps rather than per block keeps the records the same whatever
  // block size the pipeline uses. Example: with a range of 1,000,000 frames a step is about 0.41
  // percent, so a record goes out about every third step. The first step always sends, because
  // last_ starts at -1.
  void advance(std::uint64_t frames) {
    while (frames > 0) {
      const std::uint64_t step = std::min(frames, kProgressStepFrames);
      frames -= step;
      done_ += step;
      const float percent = static_cast<float>(done_) / static_cast<float>(range_) * 100.0f;
      if (std::fabs(percent - last_) >= 1.0f) {
        // Byte counts are source bytes, done_ times the bytes all jobs' channels take per frame.
        send({"", 0, total_tracks_, done_, range_, percent, done_ * bytes_per_frame_, range_ * bytes_per_frame_});
        last_ = percent;
      }
    }
  }

  void complete() {
    send({"Complete", total_tracks_, total_tracks_, range_, range_, 100.0f, range_ * bytes_per_frame_,
          range_ * bytes_per_frame_});
  }

 private:
  void send(const ExportProgress& record) {
    if (sink_) sink_(record);
  }

  // Held by reference, so the sink must outlive the tracker, as run_export_job's parameter does.
  const ExportProgressSink& sink_;
  std::uint64_t range_;
  std::uint64_t bytes_per_frame_;
  std::uint64_t total_tracks_;
  std::uint64_t done_ = 0;
  float last_ = -1.0f;
};

// A card's reader, held to the frames and format the files had at load when those are known.
Result<MultiFileReader> open_card(const ExportSource& source, bool sd2) {
  const auto& files = sd2 ? source.sd2_files : source.sd1_files;
  const auto& file_frames = sd2 ? source.sd2_file_frames : source.sd1_file_frames;
  // Without load-time frame counts the reader is opened without checking the files against them.
  if (file_frames.empty()) return MultiFileReader::open(files);
  return MultiFileReader::open(files, LoadedFiles{source.format, file_frames});
}

std::size_t default_block_frames(std::uint16_t block_align) {
  // A block_align of 0 counts as 1. Example: 6-byte frames give 699,050 frames, rounded down to
  // 696,320 (170 × 4,096). Frames over 1,024 bytes would round to 0, which the max lifts to 4,096.
  const std::size_t frames = kTargetBlockBytes / std::max<std::size_t>(block_align, 1);
  return std::max<std::size_t>(kProgressStepFrames, frames / kProgressStepFrames * kProgressStepFrames);
}

std::size_t default_worker_count() {
  // hardware_concurrency may report 0, which counts as one thread. Example: 8 threads give 4
  // workers, 16 are clamped to 4, and 1 rises to 1.
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(hardware / 2, 1, kMaxWorkers);
}

}  // namespace

ExportTuning effective_tuning(const ExportTuning& tuning, std::uint16_t block_align, std::size_t files) {
  ExportTuning chosen = tuning;
  chosen.block_frames = tuning.block_frames != 0 ? tuning.block_frames : default_block_frames(block_align);
  const std::size_t workers = tuning.worker_threads != 0 ? tuning.worker_threads : default_worker_count();
  // With zero files this still yields one worker.
  chosen.worker_threads = std::max<std::size_t>(1, std::min(workers, files));
  return chosen;
}

void write_json(JsonWriter& out, const ExportProgress& p) {
  out.begin_object();
  out.key("current_track").string(p.current_track);
  out.key("track_number").u64(p.track_number);
  out.key("total_tracks").u64(p.total_tracks);
  out.key("frames_written").u64(p.frames_written);
  out.key("total_frames").u64(p.total_frames);
  out.key("percent").f32(p.percent);
  out.key("bytes_written").u64(p.bytes_written);
  out.key("total_bytes").u64(p.total_bytes);
  out.end_object();
}

void write_json(JsonWriter& out, const ExportResult& result) {
  out.begin_object();
  out.key("files").begin_array();
  for (const auto& file : result.files) out.string(file);
  out.end_array();
  out.key("total_files").u64(result.total_files);
  out.end_object();
}

Result<ExportResult> run_export_job(const ExportSource& source, const ExportRequest& request,
                                    const ExportProgressSink& progress, const ExportTuning& tuning) {
  const std::vector<ExportJob> jobs = build_export_jobs(source.tracks);
  const std::uint64_t start = request.start_frame.value_or(0);
  // The end defaults to the longer card's length; an end at or before the start gives an empty
  // range.
  const std::uint64_t end = request.end_frame.value_or(std::max(source.sd1_total_frames, source.sd2_total_frames));
  const ExportRange frames{start, end > start ? end - start : 0};
  const bool has_sd2 = !source.sd2_files.empty();

  // The first reader of each card is also checked for the range's start.
  auto open_reader = [&](bool sd2) -> Result<MultiFileReader> {
    auto reader = open_card(source, sd2);
    if (!reader || start == 0) return reader;
    if (auto sought = reader->seek(start); !sought) return fail(seek_error(sd2 ? "SD2" : "SD1", start, sought.error()));
    return reader;
  };
  CardReaders sd1, sd2;
  // SD1 is always opened; SD2 only when the source lists files for it.
  for (bool on_sd2 : {false, true}) {
    if (on_sd2 && !has_sd2) continue;
    auto reader = open_reader(on_sd2);
    if (!reader) return fail(reader.error());
    (on_sd2 ? sd2 : sd1).push_back(std::move(*reader));
  }
  auto shape_of = [](const MultiFileReader& reader) {
    return CardShape{reader.format().block_align, reader.total_frames()};
  };
  const std::optional<CardShape> sd2_shape = has_sd2 ? std::optional(shape_of(sd2.front())) : std::nullopt;
  // Both cards' shapes come from their first readers, the only ones opened so far.
  auto placed = place_export_jobs(jobs, source.format, shape_of(sd1.front()), sd2_shape, request, frames);
  if (!placed) return fail(placed.error());

  // The unfinished files of killed or crashed exports go before this one writes; what exports
  // still running hold stays.
  if (auto folder = OpenFolder::open(request.output_dir)) folder->remove_dead_temporaries(kPartPattern);

  std::vector<TrackWriter> writers;
  writers.reserve(placed->size());
  // writers[j] matches (*placed)[j], the pairing the pipeline relies on.
  for (const auto& job : *placed) {
    auto writer = create_track_writer(request.output_dir / job.file_name, source.format, job.card_channels,
                                      request.output_format);
    if (!writer) return fail(writer.error());
    writers.push_back(std::move(*writer));
  }

  // Every worker reads through readers of its own.
  const ExportTuning chosen = effective_tuning(tuning, source.format.block_align, writers.size());
  // The extra readers are not sought to the start, since the pipeline's block reads seek each
  // reader themselves.
  for (CardReaders* card : {&sd1, &sd2}) {
    if (card->empty()) continue;
    while (card->size() < chosen.worker_threads) {
      auto reader = open_card(source, card == &sd2);
      if (!reader) return fail(reader.error());
      card->push_back(std::move(*reader));
    }
  }

  std::uint64_t output_channels = 0;
  for (const auto& job : jobs) output_channels += job.channels.size();
  // Example: 24-bit samples give 3 bytes; with 10 output channels a frame counts as 30 bytes.
  const std::uint64_t source_bytes = source.format.bits_per_sample / 8;
  ProgressTracker tracker(progress, frames.range, source_bytes * output_channels, jobs.size());
  if (auto copied = run_export_pipeline(std::move(sd1), std::move(sd2), writers, *placed, frames, chosen.block_frames,
                                        [&tracker](std::uint64_t step) { tracker.advance(step); }, chosen.start_worker);
      !copied) {
    return fail(copied.error());
  }

  // Every file is finished before the first rename, so a finish failure leaves every name
  // untouched.
  for (auto& writer : writers) {
    if (auto finished = writer.finish(); !finished) return fail(finished.error());
  }
  if (auto committed = commit_files(writers); !committed) return fail(committed.error());
  ExportResult result;
  for (const auto& job : *placed) result.files.push_back(job.file_name);
  result.total_files = result.files.size();
  // The "Complete" record is sent only once every file has been committed.
  tracker.complete();
  return result;
}

}  // namespace veldrane
