/*
 * Builds the peak levels of one channel. build_peak_cache reads every frame through a
 * MultiFileReader in large reads and passes the channel's bytes to a fold function chosen once per
 * encoding, which turns each 16 frames into a min/max pair of floats. A PointState carries a point
 * cut off by one read into the next read. Progress goes to an optional channel about every half
 * percent and once at the end. Each coarser level is then merged from the level before it.
 */
#include <algorithm>
#include <memory>

#include "base/progress_channel.h"
#include "base/sample_decode.h"
#include "peak_cache/peak_cache.h"
#include "wav/reader/multi_file_reader.h"

namespace veldrane {

namespace {

constexpr std::uint64_t kBaseFramesPerPoint = 16;
// Progress is counted per 8192 frames, however large the actual reads are.
constexpr std::uint64_t kProgressReadFrames = 8192;
// Reads at least this large bypass the reader's own buffer and cost one system read each.
constexpr std::uint64_t kMinReadBytes = 1 << 20;

// The base point being filled; points stay aligned to multiples of 16 frames from frame 0.
struct PointState {
  // Range of the frames folded so far; `frames` counts them, and 0 means no point is open.
  SampleRange range;
  std::uint64_t frames = 0;
};

void append_point(std::vector<float>& peaks, const SampleRange& range, SampleEncoding encoding) {
  peaks.push_back(sample_int_to_f32(range.min, encoding));
  peaks.push_back(sample_int_to_f32(range.max, encoding));
}

// Folds `frames` frames into base points.
template <SampleEncoding Encoding>
void fold_frames(const std::uint8_t* p, std::uint64_t frames, std::size_t block_align, PointState& point,
                 std::vector<float>& peaks) {
  auto fold = [&](const std::uint8_t* sample, SampleRange& range) {
    // Silent reads no sample bytes, so its points carry SampleRange's starting range.
    if constexpr (Encoding != SampleEncoding::Silent) {
      const std::int32_t v = load_sample_int<Encoding>(sample);
      range.min = std::min(range.min, v);
      range.max = std::max(range.max, v);
    } else {
      (void)sample;
      (void)range;
    }
  };
  std::uint64_t i = 0;
  // Three phases: finish an open point, fold whole points straight into `peaks`, then leave the
  // remainder open. With 10 frames open and a read of 40, 6 frames close the point, two whole
  // points take 32, and 2 stay open.
  while (point.frames != 0 && i < frames) {
    fold(p, point.range);
    p += block_align;
    ++i;
    if (++point.frames == kBaseFramesPerPoint) {
      append_point(peaks, point.range, Encoding);
      point = PointState{};
    }
  }
  for (; frames - i >= kBaseFramesPerPoint; i += kBaseFramesPerPoint) {
    SampleRange range;
    for (std::uint64_t j = 0; j < kBaseFramesPerPoint; ++j, p += block_align) fold(p, range);
    append_point(peaks, range, Encoding);
  }
  for (; i < frames; ++i, p += block_align) {
    fold(p, point.range);
    ++point.frames;
  }
}

using FoldFn = void (*)(const std::uint8_t*, std::uint64_t, std::size_t, PointState&, std::vector<float>&);

// Choosing the template once per build keeps the encoding switch out of the per-sample loop;
// Silent, and any value outside the listed cases, gets the Silent fold.
FoldFn fold_for(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Int16: return &fold_frames<SampleEncoding::Int16>;
    case SampleEncoding::Int24: return &fold_frames<SampleEncoding::Int24>;
    case SampleEncoding::Int32: return &fold_frames<SampleEncoding::Int32>;
    case SampleEncoding::Float32: return &fold_frames<SampleEncoding::Float32>;
    case SampleEncoding::Silent: break;
  }
  return &fold_frames<SampleEncoding::Silent>;
}

PeakLevel merge_level(const PeakLevel& below, std::uint32_t frames_per_point) {
  PeakLevel level;
  level.frames_per_point = frames_per_point;
  const std::uint64_t n = below.points();
  // The ratio is the integer quotient of the two levels' frames per point; the last point may
  // cover fewer points below. Example: 10 points below and a ratio of 4 give 3 points, over 4, 4
  // and 2 of them.
  const std::uint64_t ratio = frames_per_point / below.frames_per_point;
  level.peaks.reserve(2 * ((n + ratio - 1) / ratio));
  for (std::uint64_t k = 0; k * ratio < n; ++k) {
    // lo and hi start at 0, so every merged point spans zero as well as its peaks.
    float lo = 0.0f;
    float hi = 0.0f;
    const std::uint64_t end = std::min(k * ratio + ratio, n);
    for (std::uint64_t b = k * ratio; b < end; ++b) {
      lo = std::min(lo, below.peaks[2 * b]);
      hi = std::max(hi, below.peaks[2 * b + 1]);
    }
    level.peaks.push_back(lo);
    level.peaks.push_back(hi);
  }
  return level;
}

}  // namespace

float peak_progress_percent(std::uint64_t frames_done, std::uint64_t total_frames) {
  // Guards the division when the total is 0.
  if (total_frames == 0) return 0.0f;
  return static_cast<float>(frames_done) / static_cast<float>(total_frames) * 100.0f;
}

void write_json(JsonWriter& out, const PeakProgress& progress) {
  out.begin_object();
  out.key("channel_index").u64(progress.channel_index);
  out.key("stage").string(progress.stage);
  out.key("frames_done").u64(progress.frames_done);
  out.key("total_frames").u64(progress.total_frames);
  out.key("percent").f32(progress.percent);
  out.key("cache_hit").boolean(progress.cache_hit);
  out.end_object();
}

void send_peak_progress(ProgressChannel* channel, const PeakProgress& progress) {
  // A null channel sends nothing, so a build without a listener also skips the JSON.
  if (channel) channel->send(to_json(progress));
}

std::vector<PeakLevel> empty_peak_levels() {
  std::vector<PeakLevel> levels(kPeakLevelFramesPerPoint.size());
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i].frames_per_point = kPeakLevelFramesPerPoint[i];
  return levels;
}

Result<std::vector<PeakLevel>> build_peak_cache(std::vector<std::filesystem::path> files, const WavHeader& format,
                                                std::uint64_t channel_in_card, std::uint64_t total_frames,
                                                ProgressChannel* progress, std::uint32_t channel_index) {
  std::vector<PeakLevel> levels = empty_peak_levels();
  // Zero frames or no files give every level with its frames per point but no peaks, without
  // opening a reader.
  if (total_frames == 0 || files.empty()) return levels;

  std::vector<float>& base = levels[0].peaks;
  base.reserve(2 * ((total_frames + kBaseFramesPerPoint - 1) / kBaseFramesPerPoint));

  auto reader = MultiFileReader::open(std::move(files));
  if (!reader) return fail(reader.error());

  const std::size_t block_align = format.block_align;
  const SampleEncoding encoding = readable_encoding(channel_in_card, block_align, sample_encoding(format));
  // Byte offset of this channel inside each frame; the fold steps by block_align from there.
  const std::size_t offset = static_cast<std::size_t>(channel_in_card) * encoded_sample_bytes(encoding);
  const FoldFn fold = fold_for(encoding);

  const std::uint64_t read_bytes = kProgressReadFrames * std::max<std::size_t>(block_align, 1);
  // Reads are whole multiples of 8192 frames that reach at least 1 MiB: with block align 24, 8192
  // frames take 196608 bytes, so 6 multiples give 49152 frames and 1179648 bytes.
  const std::uint64_t read_frames = kProgressReadFrames * std::max<std::uint64_t>(1, (kMinReadBytes + read_bytes - 1) / read_bytes);
  std::vector<std::uint8_t> buffer(read_frames * block_align);

  // Reports come about every 0.5 percent of the total.
  const std::uint64_t step = std::max<std::uint64_t>(1, total_frames / 200);
  std::uint64_t frames_done = 0;
  std::uint64_t last_reported = 0;
  PointState point;
  for (;;) {
    auto got = reader->read_frames(buffer.data(), buffer.size(), read_frames);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    fold(buffer.data() + offset, *got, block_align, point, base);
    // Progress is counted per 8192-frame slice of the read, so when reports fire does not depend
    // on how large the reads are.
    for (std::uint64_t sub = 0; sub < *got; sub += kProgressReadFrames) {
      frames_done += std::min(kProgressReadFrames, *got - sub);
      if (frames_done - last_reported >= step) {
        send_peak_progress(progress, {channel_index, "computing", frames_done, total_frames,
                                      peak_progress_percent(frames_done, total_frames), false});
        last_reported = frames_done;
      }
    }
  }
  // The last base point may cover fewer than 16 frames.
  if (point.frames != 0) append_point(base, point.range, encoding);
  // A final report at 100 percent is always sent, whatever the last periodic report reached.
  send_peak_progress(progress, {channel_index, "computing", total_frames, total_frames,
                                peak_progress_percent(total_frames, total_frames), false});

  // Each level is merged from the one just built, not from the base level.
  for (std::size_t l = 1; l < levels.size(); ++l) levels[l] = merge_level(levels[l - 1], kPeakLevelFramesPerPoint[l]);
  return levels;
}

}  // namespace veldrane
