#include "wav/writer/export_job.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <string>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/paths.h"
#include "platform/temporary_file.h"
#include "wav/reader/multi_file_reader.h"
#include "wav/writer/track_writer.h"

namespace veldrane {

namespace {

// Progress is judged per 4,096 frames, whatever block size the job reads.
constexpr std::uint64_t kProgressStepFrames = 4096;
constexpr std::size_t kTargetBlockBytes = 4 << 20;
// Source bytes of one conversion tile: small enough to stay in the first-level cache while every
// file of a worker takes its channels from it.
constexpr std::size_t kTileBytes = 24 << 10;
// Blocks in flight between the reading thread and the workers.
constexpr std::size_t kSlots = 3;
constexpr std::size_t kMaxWorkers = 4;

using std::to_string;

// "Track '{}' cannot be exported: channel {} is not in the recording"
AppError channel_missing_error(const ExportJob& job) {
  return AppError::export_error("Track '" + job.name + "' cannot be exported: channel " + to_string(job.channels[0]) +
                                " is not in the recording");
}
// "Track '{}' cannot be exported: stereo channels {} and {} are not on one card"
AppError pair_split_error(const ExportJob& job) {
  return AppError::export_error("Track '" + job.name + "' cannot be exported: stereo channels " +
                                to_string(job.channels[0]) + " and " + to_string(job.channels[1]) +
                                " are not on one card");
}
// "Tracks '{}' and '{}' would both be written to {}"
AppError duplicate_file_error(std::string_view first, std::string_view second, std::string_view file) {
  return AppError::export_error("Tracks '" + std::string(first) + "' and '" + std::string(second) +
                                "' would both be written to " + std::string(file));
}
// "Cannot write {}: the recording's block align {} differs from {} channels of {} bytes"
AppError block_align_error(std::string_view file, std::uint16_t block_align, const WavHeader& format) {
  return AppError::export_error("Cannot write " + std::string(file) + ": the recording's block align " +
                                to_string(block_align) + " differs from " + to_string(format.channels) +
                                " channels of " + to_string(format.bits_per_sample / 8) + " bytes");
}
// "SD1 seek to frame {} failed: {}" / "SD2 seek to frame {} failed: {}"
AppError seek_error(std::string_view card, std::uint64_t frame, const AppError& error) {
  return AppError::export_error(std::string(card) + " seek to frame " + to_string(frame) +
                                " failed: " + error.full_text());
}

// "Cannot replace {}: {}"
AppError set_aside_error(const std::filesystem::path& path, const AppError& error) {
  return AppError::export_error("Cannot replace " + path_display(path) + ": " + error.message());
}
// "; {} could not be put back: {}", added to the error that made the export undo its moves
std::string not_restored_text(const std::filesystem::path& path, const std::error_code& error) {
  return "; " + path_display(path) + " could not be put back: " + AppError::io_os(error).message();
}

// A job bound to its card, with the card's channels and its file.
struct PlacedJob {
  bool on_sd2 = false;
  std::vector<std::uint64_t> card_channels;
  std::string file_name;
};

// Places a job on one card: every channel on SD2 (index n or more, taken minus n) or every
// channel on SD1, inside that card's channel count.
Result<PlacedJob> place_job(const ExportJob& job, std::uint16_t card_channels, bool has_sd2) {
  PlacedJob placed;
  const std::uint64_t n = card_channels;
  placed.on_sd2 = std::any_of(job.channels.begin(), job.channels.end(), [n](std::uint64_t c) { return c >= n; });
  for (std::uint64_t c : job.channels) {
    const bool inside = placed.on_sd2 ? (has_sd2 && c >= n && c - n < n) : c < n;
    if (!inside) return fail(job.channels.size() == 1 ? channel_missing_error(job) : pair_split_error(job));
    placed.card_channels.push_back(placed.on_sd2 ? c - n : c);
  }
  return placed;
}

// Replays the progress rule over `frames` more frames of the range, one 4,096-frame step at a time.
class ProgressTracker {
 public:
  ProgressTracker(const ExportProgressSink& sink, std::uint64_t range, std::uint64_t bytes_per_frame,
                  std::uint64_t total_tracks)
      : sink_(sink), range_(range), bytes_per_frame_(bytes_per_frame), total_tracks_(total_tracks) {}

  void advance(std::uint64_t frames) {
    while (frames > 0) {
      const std::uint64_t step = std::min(frames, kProgressStepFrames);
      frames -= step;
      done_ += step;
      const float percent = static_cast<float>(done_) / static_cast<float>(range_) * 100.0f;
      if (std::fabs(percent - last_) >= 1.0f) {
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

  const ExportProgressSink& sink_;
  std::uint64_t range_;
  std::uint64_t bytes_per_frame_;
  std::uint64_t total_tracks_;
  std::uint64_t done_ = 0;
  float last_ = -1.0f;
};

// Reads each card once, in large blocks, on the calling thread, while worker threads convert and
// write: each worker owns some of the files and walks every block tile by tile, so a tile of
// source frames stays in cache while all of its files take their channels from it.
class CopyPipeline {
 public:
  CopyPipeline(MultiFileReader& sd1, MultiFileReader* sd2, std::vector<TrackWriter>& writers,
               const std::vector<PlacedJob>& jobs, std::size_t block_frames, std::size_t worker_count)
      : sd1_(sd1), sd2_(sd2), writers_(writers), jobs_(jobs), block_frames_(block_frames), worker_count_(worker_count) {
    const std::size_t frame_bytes = sd1.format().block_align;
    tile_frames_ = std::clamp<std::size_t>(kTileBytes / std::max<std::size_t>(frame_bytes, 1), 64, 1024);
    for (auto& slot : slots_) {
      slot.sd1.resize(block_frames * frame_bytes);
      if (sd2 != nullptr) slot.sd2.resize(block_frames * frame_bytes);
    }
    for (auto& writer : writers_) writer.reserve_frames(block_frames);
  }

  ~CopyPipeline() { stop(); }

  // Copies up to `range` frames; `on_block` gets each finished block's frame count, in order.
  VoidResult run(std::uint64_t range, const std::function<void(std::uint64_t)>& on_block) {
    for (std::size_t w = 0; w < worker_count_; ++w) threads_.emplace_back([this, w] { work(w); });

    std::uint64_t requested = 0;
    std::uint64_t seq = 0;
    std::uint64_t reported = 0;
    auto report_finished = [&](std::uint64_t up_to) {
      for (; reported < up_to; ++reported) on_block(slots_[reported % kSlots].step);
    };
    while (requested < range) {
      Slot& slot = slots_[seq % kSlots];
      if (seq >= kSlots) {
        std::unique_lock<std::mutex> lock(mutex_);
        coordinator_wake_.wait(lock, [&] { return slot.pending == 0 || failed_; });
        if (failed_) break;
        lock.unlock();
        report_finished(seq - kSlots + 1);
      }
      const std::uint64_t n = std::min<std::uint64_t>(block_frames_, range - requested);
      auto r1 = sd1_.read_frames(slot.sd1.data(), slot.sd1.size(), n);
      if (!r1) {
        record_error(seq, 0, 0, r1.error());
        break;
      }
      std::uint64_t r2 = 0;
      if (sd2_ != nullptr) {
        auto read = sd2_->read_frames(slot.sd2.data(), slot.sd2.size(), n);
        if (!read) {
          record_error(seq, 0, 0, read.error());
          break;
        }
        r2 = *read;
      }
      slot.r1 = *r1;
      slot.r2 = r2;
      slot.step = sd2_ != nullptr ? std::max(*r1, r2) : *r1;
      if (slot.step == 0) break;
      requested += slot.step;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.pending = worker_count_;
        published_ = ++seq;
      }
      worker_wake_.notify_all();
    }
    stop();
    if (error_) return fail(std::get<3>(*error_));
    report_finished(seq);
    return {};
  }

 private:
  struct Slot {
    std::vector<std::uint8_t> sd1;
    std::vector<std::uint8_t> sd2;
    std::uint64_t r1 = 0;
    std::uint64_t r2 = 0;
    std::uint64_t step = 0;
    std::size_t pending = 0;  // guarded by mutex_
  };

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reading_done_ = true;
    }
    worker_wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  // Keeps the error that the plain sequential order would meet first: blocks in order, within a
  // block its read before its writes, writes in file order. Workers still finish every block up
  // to the failing one so that an earlier error is never missed.
  void record_error(std::uint64_t seq, int phase, std::size_t job, const AppError& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto candidate = std::make_tuple(seq, phase, job, error);
    if (!error_ || std::tie(seq, phase, job) < std::tie(std::get<0>(*error_), std::get<1>(*error_),
                                                         std::get<2>(*error_))) {
      error_ = std::move(candidate);
    }
    // A failed read means block `seq` never exists; a failed write ends after block `seq`.
    const std::uint64_t last_useful = phase == 0 ? seq : seq + 1;
    if (!failed_ || last_useful < stop_after_) stop_after_ = last_useful;
    failed_ = true;
    coordinator_wake_.notify_all();
    worker_wake_.notify_all();
  }

  void work(std::size_t worker) {
    std::vector<std::size_t> mine;
    for (std::size_t j = worker; j < writers_.size(); j += worker_count_) mine.push_back(j);
    for (std::uint64_t seq = 0;; ++seq) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        worker_wake_.wait(lock, [&] { return published_ > seq || reading_done_ || failed_; });
        if (published_ <= seq && (reading_done_ || failed_)) return;
        if (failed_ && seq >= stop_after_) return;
      }
      Slot& slot = slots_[seq % kSlots];
      const std::uint64_t frames = std::max(slot.r1, slot.r2);
      for (std::uint64_t first = 0; first < frames; first += tile_frames_) {
        for (std::size_t j : mine) {
          const bool on_sd2 = jobs_[j].on_sd2;
          const std::uint64_t m = on_sd2 ? slot.r2 : slot.r1;
          if (first >= m) continue;
          const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(tile_frames_, m - first));
          writers_[j].convert_frames(on_sd2 ? slot.sd2.data() : slot.sd1.data(), static_cast<std::size_t>(first),
                                     count);
        }
      }
      for (std::size_t j : mine) {
        if (auto written = writers_[j].write_buffered(); !written) {
          record_error(seq, 1, j, written.error());
          return;
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (--slot.pending == 0) coordinator_wake_.notify_all();
    }
  }

  MultiFileReader& sd1_;
  MultiFileReader* sd2_;
  std::vector<TrackWriter>& writers_;
  const std::vector<PlacedJob>& jobs_;
  std::size_t block_frames_;
  std::size_t worker_count_;
  std::size_t tile_frames_ = 256;
  std::array<Slot, kSlots> slots_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable worker_wake_;
  std::condition_variable coordinator_wake_;
  std::uint64_t published_ = 0;  // blocks handed to the workers
  bool reading_done_ = false;
  bool failed_ = false;
  std::uint64_t stop_after_ = 0;  // with failed_: blocks from this one on are not processed
  std::optional<std::tuple<std::uint64_t, int, std::size_t, AppError>> error_;
};

// A card's reader, held to the frames and format the files had at load when those are known.
Result<MultiFileReader> open_card(const std::vector<std::filesystem::path>& files,
                                  const std::vector<std::uint64_t>& file_frames, const WavHeader& format) {
  if (file_frames.empty()) return MultiFileReader::open(files);
  return MultiFileReader::open(files, LoadedFiles{format, file_frames});
}

// Moves every finished file to its name as one step. The files they replace are set aside first
// (a second name, or moved aside where the file system has no links); when a move fails, the
// files moved so far are taken away again and the replaced ones put back, so a failed export
// leaves the folder as it found it.
VoidResult commit_files(std::vector<TrackWriter>& writers) {
  std::vector<std::optional<FileBackup>> backups;
  backups.reserve(writers.size());
  std::size_t moved = 0;
  auto undo = [&](const AppError& error) -> VoidResult {
    std::string not_restored;
    for (std::size_t j = backups.size(); j-- > 0;) {
      const auto& final_path = writers[j].path();
      const auto& backup = backups[j];
      std::error_code failed;
      if (backup && (j < moved || !backup->linked)) {
        std::filesystem::rename(backup->path, final_path, failed);
      } else if (backup) {
        std::filesystem::remove(backup->path, failed);  // a second name; the file never left its own
      } else if (j < moved) {
        std::filesystem::remove(final_path, failed);
      }
      if (failed) not_restored += not_restored_text(final_path, failed);
    }
    if (not_restored.empty()) return fail(error);
    return fail(AppError::export_error(error.message() + not_restored));
  };
  for (auto& writer : writers) {
    auto backup = back_up_file(writer.path());
    if (!backup) return undo(set_aside_error(writer.path(), backup.error()));
    backups.push_back(std::move(*backup));
  }
  for (; moved < writers.size(); ++moved) {
    if (auto committed = writers[moved].commit(); !committed) return undo(committed.error());
  }
  // The replaced files go; each is let go of first, so the system frees it at once rather than
  // as an open file.
  for (auto& backup : backups) {
    if (!backup) continue;
    backup->hold = TemporaryHold();
    std::error_code ignored;
    std::filesystem::remove(backup->path, ignored);
  }
  return {};
}

std::size_t default_block_frames(std::uint16_t block_align) {
  const std::size_t frames = kTargetBlockBytes / std::max<std::size_t>(block_align, 1);
  return std::max<std::size_t>(kProgressStepFrames, frames / kProgressStepFrames * kProgressStepFrames);
}

std::size_t default_worker_count() {
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(hardware / 2, 1, kMaxWorkers);
}

}  // namespace

ExportTuning effective_tuning(const ExportTuning& tuning, std::uint16_t block_align, std::size_t files) {
  ExportTuning chosen;
  chosen.block_frames = tuning.block_frames != 0 ? tuning.block_frames : default_block_frames(block_align);
  const std::size_t workers = tuning.worker_threads != 0 ? tuning.worker_threads : default_worker_count();
  chosen.worker_threads = std::min(workers, files);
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

std::vector<ExportJob> build_export_jobs(const std::vector<TrackConfig>& tracks) {
  std::vector<ExportJob> jobs;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TrackConfig& track = tracks[i];
    if (!track.enabled) continue;
    if (track.mode == TrackMode::Mono) {
      jobs.push_back({track.name, {track.index}});
    } else if (track.mode == TrackMode::StereoLeft) {
      const std::uint64_t right = i + 1 < tracks.size() ? tracks[i + 1].index : track.index + 1;
      jobs.push_back({track.name, {track.index, right}});
      ++i;  // the partner is consumed
    }
  }
  return jobs;
}

std::string export_file_name(std::string_view name, const std::optional<std::string>& suffix) {
  std::string file(name);
  if (suffix && !suffix->empty()) file += "_" + *suffix;
  for (char& c : file) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return file + ".wav";
}

Result<ExportResult> run_export_job(const ExportSource& source, const ExportRequest& request,
                                    const ExportProgressSink& progress, const ExportTuning& tuning) {
  const std::vector<ExportJob> jobs = build_export_jobs(source.tracks);
  const std::uint64_t start = request.start_frame.value_or(0);
  const std::uint64_t end = request.end_frame.value_or(std::max(source.sd1_total_frames, source.sd2_total_frames));
  const std::uint64_t range = end > start ? end - start : 0;

  auto sd1 = open_card(source.sd1_files, source.sd1_file_frames, source.format);
  if (!sd1) return fail(sd1.error());
  if (start != 0) {
    if (auto sought = sd1->seek(start); !sought) return fail(seek_error("SD1", start, sought.error()));
  }
  std::optional<MultiFileReader> sd2;
  if (!source.sd2_files.empty()) {
    auto opened = open_card(source.sd2_files, source.sd2_file_frames, source.format);
    if (!opened) return fail(opened.error());
    sd2.emplace(std::move(*opened));
    if (start != 0) {
      if (auto sought = sd2->seek(start); !sought) return fail(seek_error("SD2", start, sought.error()));
    }
  }

  const WavHeader& format = source.format;
  std::uint64_t output_channels = 0;
  for (const auto& job : jobs) output_channels += job.channels.size();
  const std::uint64_t source_bytes = format.bits_per_sample / 8;

  // Everything that would make a file wrong or unwritable is refused before any file exists.
  std::vector<PlacedJob> placed;
  std::map<std::string, std::string_view> names_taken;
  for (const auto& job : jobs) {
    auto place = place_job(job, format.channels, sd2.has_value());
    if (!place) return fail(place.error());
    place->file_name = export_file_name(job.name, request.file_suffix);
    if (auto [it, inserted] = names_taken.try_emplace(place->file_name, job.name); !inserted) {
      return fail(duplicate_file_error(it->second, job.name, place->file_name));
    }
    // Conversion steps through a block by channels x bytes per sample, so the frames the readers
    // deliver must be exactly that size.
    const MultiFileReader& reader = place->on_sd2 ? *sd2 : *sd1;
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(format.channels) * source_bytes;
    for (std::uint16_t block_align : {format.block_align, reader.format().block_align}) {
      if (block_align != frame_bytes) return fail(block_align_error(place->file_name, block_align, format));
    }
    const std::uint64_t available = reader.total_frames() > start ? reader.total_frames() - start : 0;
    const std::uint64_t data_bytes =
        std::min(range, available) * job.channels.size() * output_sample_bytes(request.output_format);
    if (data_bytes > kMaxWavDataBytes) {
      return fail(data_too_large_error(request.output_dir / place->file_name, data_bytes));
    }
    placed.push_back(std::move(*place));
  }

  // What killed or crashed exports left in the folder goes before this one writes; the files of
  // exports still running are held, and stay.
  if (auto folder = OpenFolder::open(request.output_dir)) folder->remove_dead_temporaries(kPartPattern);

  std::vector<TrackWriter> writers;
  writers.reserve(placed.size());
  for (const auto& job : placed) {
    auto writer = create_track_writer(request.output_dir / job.file_name, format, job.card_channels,
                                      request.output_format);
    if (!writer) return fail(writer.error());
    writers.push_back(std::move(*writer));
  }

  ProgressTracker tracker(progress, range, source_bytes * output_channels, jobs.size());
  {
    const ExportTuning chosen = effective_tuning(tuning, format.block_align, writers.size());
    CopyPipeline pipeline(*sd1, sd2 ? &*sd2 : nullptr, writers, placed, chosen.block_frames, chosen.worker_threads);
    if (auto copied = pipeline.run(range, [&tracker](std::uint64_t frames) { tracker.advance(frames); }); !copied) {
      return fail(copied.error());
    }
  }

  for (auto& writer : writers) {
    if (auto finished = writer.finish(); !finished) return fail(finished.error());
  }
  if (auto committed = commit_files(writers); !committed) return fail(committed.error());
  ExportResult result;
  for (const auto& job : placed) result.files.push_back(job.file_name);
  result.total_files = result.files.size();
  tracker.complete();
  return result;
}

}  // namespace veldrane
