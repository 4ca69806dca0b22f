#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/app_error.h"
#include "export/export_plan.h"
#include "export/worker_start.h"
#include "wav/reader/multi_file_reader.h"
#include "wav/writer/track_writer.h"

namespace veldrane {

// Where an export failed, in the order a plain front-to-back export would meet it: blocks in
// order, within a block its reads before its writes, the writes in file order.
struct ExportFailurePoint {
  enum class Step : std::uint8_t { Read, Write };
  std::uint64_t block = 0;
  Step step = Step::Read;
  std::size_t file = 0;

  friend auto operator<=>(const ExportFailurePoint&, const ExportFailurePoint&) = default;
};

// The readers of one card, one for each worker thread: each has its own open files.
using CardReaders = std::vector<MultiFileReader>;

// Copies the range's frames into the writers' files, `jobs[j]` giving what `writers[j]` takes.
// The range is cut into blocks of `block_frames`; each worker thread (one per reader of `sd1`)
// takes the next block, reads it from the cards itself, converts it for every file and writes
// each file's part at its place, so no thread hands blocks to another. `sd2` is empty without a
// second card, else as long as `sd1`. `on_block` gets every block's frame count in order, on the
// calling thread; what it throws comes out of this call once every worker has ended. On success
// each writer knows how many frames its file holds; on failure the error is the one a plain
// front-to-back copy would have met first. `start_worker` starts each worker thread (std::jthread
// when empty).
VoidResult run_export_pipeline(CardReaders sd1, CardReaders sd2, std::vector<TrackWriter>& writers,
                               const std::vector<PlacedJob>& jobs, const ExportRange& frames, std::size_t block_frames,
                               const std::function<void(std::uint64_t)>& on_block,
                               const WorkerStart& start_worker = {});

}  // namespace veldrane
