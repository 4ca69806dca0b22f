#include "export/export_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace veldrane {

namespace {

// Source bytes of one conversion tile: small enough to stay in the first-level cache while every
// file takes its channels from it.
constexpr std::size_t kTileBytes = 24 << 10;
// Room after a read block, so a conversion may load a few bytes past the block's last sample.
constexpr std::size_t kBlockSlackBytes = 8;

// The frames a block delivered from each card; `step` is what the range advanced by.
struct BlockFrames {
  std::uint64_t sd1 = 0;
  std::uint64_t sd2 = 0;
  std::uint64_t step = 0;
};

struct Failure {
  ExportFailurePoint at;
  AppError error;
};

// "Failed to start export worker: {}"
AppError worker_start_error(const std::exception& refusal) {
  return AppError::export_error("Failed to start export worker: " + std::string(refusal.what()));
}

class ExportPipeline {
 public:
  ExportPipeline(CardReaders sd1, CardReaders sd2, std::vector<TrackWriter>& writers,
                 const std::vector<PlacedJob>& jobs, const ExportRange& frames, std::size_t block_frames)
      : sd1_(std::move(sd1)),
        sd2_(std::move(sd2)),
        writers_(writers),
        jobs_(jobs),
        frames_(frames),
        block_frames_(block_frames),
        // Workers never run further ahead of the progress reported than this, so a stalled one
        // holds back the rest only after they have done a round of blocks each past it.
        window_(2 * sd1_.size()),
        finished_(window_),
        limit_((frames.range + block_frames - 1) / block_frames) {
    const std::size_t frame_bytes = sd1_.front().format().block_align;
    tile_frames_ = std::clamp<std::size_t>(kTileBytes / std::max<std::size_t>(frame_bytes, 1), 64, 1024);
    std::size_t out_bytes = 0;
    for (const auto& writer : writers_) {
      out_offsets_.push_back(out_bytes);
      out_bytes += block_frames_ * writer.frame_bytes();
    }
    out_bytes_ = out_bytes;
  }

  VoidResult run(const std::function<void(std::uint64_t)>& on_block, const WorkerStart& start_worker) {
    {
      Workers workers(*this);
      // Without all its workers the export fails.
      if (auto started = workers.start(start_worker); !started) return started;
      report(on_block);
    }  // joined: every block claimed before a failure has finished, so the earliest error is known
    if (failure_) return fail(failure_->error);
    for (std::size_t j = 0; j < writers_.size(); ++j) {
      writers_[j].set_written_frames(jobs_[j].on_sd2 ? delivered_.sd2 : delivered_.sd1);
    }
    return {};
  }

 private:
  struct Slot {
    bool finished = false;
    BlockFrames frames;
  };

  // The worker threads, told to stop and joined on every way out of the run: a start the system
  // refuses, a failure, the end, or an exception from on_block. A worker waiting for progress that
  // will not come would otherwise keep the export from ever ending.
  class Workers {
   public:
    explicit Workers(ExportPipeline& pipeline) : pipeline_(pipeline) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
      {
        std::lock_guard<std::mutex> lock(pipeline_.mutex_);
        pipeline_.stopping_ = true;
      }
      pipeline_.worker_wake_.notify_all();
    }  // then the threads are joined

    // Starts a worker per reader; the system's refusal of one ends the starting.
    VoidResult start(const WorkerStart& start_worker) {
      try {
        threads_.reserve(pipeline_.sd1_.size());  // so no thread is started that the vector then fails to hold
        for (std::size_t w = 0; w < pipeline_.sd1_.size(); ++w) {
          std::function<void()> run = [&pipeline = pipeline_, w] { pipeline.work(w); };
          threads_.push_back(start_worker ? start_worker(std::move(run)) : std::jthread(std::move(run)));
        }
      } catch (const std::exception& e) {
        return fail(worker_start_error(e));
      }
      return {};
    }

   private:
    ExportPipeline& pipeline_;
    std::vector<std::jthread> threads_;
  };

  // On the calling thread: hands each finished block's frames to `on_block` in order.
  void report(const std::function<void(std::uint64_t)>& on_block) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Slot& slot = finished_[reported_ % window_];
      reporter_wake_.wait(lock, [&] { return slot.finished || failure_ || reported_ >= limit_; });
      if (failure_ || reported_ >= limit_) return;
      const BlockFrames frames = std::exchange(slot, Slot{}).frames;
      ++reported_;
      delivered_.sd1 += frames.sd1;
      delivered_.sd2 += frames.sd2;
      lock.unlock();
      worker_wake_.notify_all();
      on_block(frames.step);
      lock.lock();
    }
  }

  void work(std::size_t worker) {
    const std::size_t align = sd1_[worker].format().block_align;
    const std::size_t read_bytes = block_frames_ * align;
    auto sd1_block = std::make_unique_for_overwrite<std::uint8_t[]>(read_bytes + kBlockSlackBytes);
    std::unique_ptr<std::uint8_t[]> sd2_block;
    if (!sd2_.empty()) sd2_block = std::make_unique_for_overwrite<std::uint8_t[]>(read_bytes + kBlockSlackBytes);
    auto out = std::make_unique_for_overwrite<std::uint8_t[]>(out_bytes_ + kBlockSlackBytes);
    for (;;) {
      std::uint64_t block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        worker_wake_.wait(lock, [&] { return stopping_ || next_ >= limit_ || next_ < reported_ + window_; });
        if (stopping_ || next_ >= limit_) return;
        block = next_++;
      }
      const std::uint64_t first = block * block_frames_;
      const std::uint64_t wanted = std::min<std::uint64_t>(block_frames_, frames_.range - first);
      BlockFrames got;
      auto failed = [&](ExportFailurePoint::Step step, std::size_t file, const AppError& error) {
        std::lock_guard<std::mutex> lock(mutex_);
        const ExportFailurePoint at{block, step, file};
        if (!failure_ || at < failure_->at) failure_ = Failure{at, error};
        limit_ = std::min(limit_, block + 1);
        reporter_wake_.notify_all();
        worker_wake_.notify_all();
      };
      auto read1 = read_block(sd1_[worker], first, wanted, sd1_block.get(), read_bytes);
      if (!read1) return failed(ExportFailurePoint::Step::Read, 0, read1.error());
      got.sd1 = *read1;
      if (!sd2_.empty()) {
        auto read2 = read_block(sd2_[worker], first, wanted, sd2_block.get(), read_bytes);
        if (!read2) return failed(ExportFailurePoint::Step::Read, 0, read2.error());
        got.sd2 = *read2;
      }
      got.step = std::max(got.sd1, got.sd2);
      convert(sd1_block.get(), sd2_block.get(), got, out.get());
      // Writes to one file wait for each other, so the workers start their rounds of the files at
      // different files. After a failed write only the files before it are still tried, so the
      // failure kept is that of the block's first failing file.
      std::optional<std::pair<std::size_t, AppError>> write_failure;
      for (std::size_t n = 0; n < writers_.size(); ++n) {
        const auto j = static_cast<std::size_t>((block + n) % writers_.size());
        const std::uint64_t count = jobs_[j].on_sd2 ? got.sd2 : got.sd1;
        if (count == 0 || (write_failure && j > write_failure->first)) continue;
        if (auto written = writers_[j].write_at(first, out.get() + out_offsets_[j], static_cast<std::size_t>(count));
            !written) {
          write_failure.emplace(j, written.error());
        }
      }
      if (write_failure) return failed(ExportFailurePoint::Step::Write, write_failure->first, write_failure->second);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_[block % window_] = Slot{true, got};
        // The cards end inside this block: no later block holds a frame.
        if (got.step < wanted) limit_ = std::min(limit_, block + 1);
      }
      reporter_wake_.notify_all();
    }
  }

  // Reads `count` frames from `frame` of the range's start on; fewer at the end of the card.
  Result<std::uint64_t> read_block(MultiFileReader& reader, std::uint64_t frame, std::uint64_t count,
                                   std::uint8_t* block, std::size_t block_len) const {
    const std::uint64_t at = frames_.start + frame;
    if (at >= reader.total_frames()) return 0;
    if (auto sought = reader.seek(at); !sought) return fail(sought.error());
    return reader.read_frames(block, block_len, count);
  }

  // Walks the block tile by tile, so a tile of source frames stays in cache while every file
  // takes its channels from it.
  void convert(const std::uint8_t* sd1_block, const std::uint8_t* sd2_block, const BlockFrames& got,
               std::uint8_t* out) const {
    for (std::uint64_t first = 0; first < got.step; first += tile_frames_) {
      for (std::size_t j = 0; j < writers_.size(); ++j) {
        const bool on_sd2 = jobs_[j].on_sd2;
        const std::uint64_t frames = on_sd2 ? got.sd2 : got.sd1;
        if (first >= frames) continue;
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(tile_frames_, frames - first));
        const auto offset = static_cast<std::size_t>(first);
        writers_[j].convert_frames(on_sd2 ? sd2_block : sd1_block, offset, count,
                                   out + out_offsets_[j] + offset * writers_[j].frame_bytes());
      }
    }
  }

  CardReaders sd1_;
  CardReaders sd2_;
  std::vector<TrackWriter>& writers_;
  const std::vector<PlacedJob>& jobs_;
  const ExportRange frames_;
  const std::size_t block_frames_;
  const std::size_t window_;
  std::size_t tile_frames_ = 256;
  std::vector<std::size_t> out_offsets_;  // each file's part of a worker's converted block
  std::size_t out_bytes_ = 0;

  std::mutex mutex_;
  std::condition_variable worker_wake_;
  std::condition_variable reporter_wake_;
  std::vector<Slot> finished_;  // blocks [reported_, reported_ + window_), by block % window_
  std::uint64_t next_ = 0;      // the next block to claim
  std::uint64_t reported_ = 0;  // blocks handed to on_block
  std::uint64_t limit_;         // no block from this one on is claimed
  bool stopping_ = false;
  BlockFrames delivered_;  // frames of the reported blocks, per card
  std::optional<Failure> failure_;
};

}  // namespace

VoidResult run_export_pipeline(CardReaders sd1, CardReaders sd2, std::vector<TrackWriter>& writers,
                               const std::vector<PlacedJob>& jobs, const ExportRange& frames, std::size_t block_frames,
                               const std::function<void(std::uint64_t)>& on_block, const WorkerStart& start_worker) {
  ExportPipeline pipeline(std::move(sd1), std::move(sd2), writers, jobs, frames, block_frames);
  return pipeline.run(on_block, start_worker);
}

}  // namespace veldrane
