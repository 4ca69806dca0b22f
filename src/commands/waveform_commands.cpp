/*
 * Builds peak data for waveform display three ways: one channel whole, one channel over a frame
 * range, and a coarse overview of every channel of each card. Single-channel queries copy the
 * channel's files and format under the session lock. Then they answer from the channel's peak
 * cache when it fits, or read the audio outside the lock with read_points. The overview samples a
 * fixed window at evenly spaced positions and stores its result in the peak state, so later calls
 * skip the reading. The write_json overloads serialise the results, and waveform_command_entries
 * binds the three functions to command names.
 */
#include <algorithm>
#include <cmath>

#include "base/sample_decode.h"
#include "commands/peak_commands.h"
#include "peak_cache/float_json.h"
#include "session/session.h"
#include "wav/reader/multi_file_reader.h"

namespace veldrane {

namespace {

constexpr std::uint64_t kMinWaveformPoints = 100;
constexpr std::uint64_t kMinOverviewPoints = 20;
constexpr std::uint64_t kMaxOverviewPoints = 500;
// Each overview point reads at most this many frames from its position, so it reflects that window
// and not its whole share of the card.
constexpr std::uint64_t kOverviewWindowFrames = 16384;
// Large reads bypass the reader's buffer; points are cut at their own boundaries regardless.
constexpr std::uint64_t kReadBytes = 1 << 20;

// What a waveform query copies from the session before releasing its lock.
struct ChannelSource {
  std::vector<std::filesystem::path> files;
  std::uint64_t channel_in_card = 0;
  std::uint64_t total_frames = 0;
  std::uint32_t sample_rate = 0;
  SampleEncoding encoding = SampleEncoding::Silent;
  std::uint16_t block_align = 0;
};

// Only this copy runs under the session lock; a bad channel index fails in locate_channel.
Result<ChannelSource> copy_channel_source(AppState& state, std::uint64_t channel_index) {
  return with_session(state, [&](const Session& s) -> Result<ChannelSource> {
    auto location = locate_channel(s, channel_index);
    if (!location) return fail(location.error());
    return ChannelSource{std::move(location->files), location->channel_in_card, location->total_frames,
                         s.format.sample_rate, sample_encoding(s.format), s.format.block_align};
  });
}

// Requests outside the range are pulled in: 10 points become 100.
std::uint64_t clamp_points(std::uint64_t n) { return std::clamp(n, kMinWaveformPoints, kMaxQueryPoints); }

// peaks holds a min,max pair per point; frames_read counts only frames that went into points.
struct PointRun {
  std::vector<float> peaks;
  std::uint64_t frames_read = 0;
};

// From the reader's position, makes points of `frames_per_point` frames (min and max from 0.0)
// until `frame_limit` frames are read, the audio ends or `max_points` points exist; a last point
// with fewer frames is kept.
Result<PointRun> read_points(MultiFileReader& reader, const ChannelSource& source, std::uint64_t frames_per_point,
                             std::uint64_t max_points, std::uint64_t frame_limit) {
  const SampleEncoding encoding = readable_encoding(source.channel_in_card, source.block_align, source.encoding);
  const std::size_t offset = source.channel_in_card * encoded_sample_bytes(encoding);
  const std::size_t block_align = source.block_align;
  // At least 8192 frames, more for narrow frames: block_align 4 gives 262144, 48 gives 21845. The
  // min below keeps short ranges from allocating a full buffer.
  const std::uint64_t block_frames = std::max<std::uint64_t>(8192, kReadBytes / std::max<std::size_t>(block_align, 1));
  std::vector<std::uint8_t> buffer(std::min(block_frames, std::max<std::uint64_t>(frame_limit, 1)) * block_align);
  const std::uint64_t buffer_frames = block_align != 0 ? buffer.size() / block_align : block_frames;

  PointRun run;
  run.peaks.reserve(2 * std::min(max_points, frame_limit / std::max<std::uint64_t>(frames_per_point, 1) + 1));
  SampleRange range;
  std::uint64_t in_point = 0;
  // Converts the integer extremes to floats and resets the range, so each point covers only its
  // own frames.
  auto close_point = [&] {
    run.peaks.push_back(sample_int_to_f32(range.min, encoding));
    run.peaks.push_back(sample_int_to_f32(range.max, encoding));
    range = SampleRange{};
    in_point = 0;
  };
  while (run.frames_read < frame_limit && run.peaks.size() / 2 < max_points) {
    const std::uint64_t want = std::min(buffer_frames, frame_limit - run.frames_read);
    auto got = reader.read_frames(buffer.data(), buffer.size(), want);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    std::uint64_t i = 0;
    while (i < *got && run.peaks.size() / 2 < max_points) {
      // Points can span reads; with 5000 frames per point and 8192-frame reads, the second point
      // takes 3192 frames here and 1808 from the next read. A frames_per_point of 0 would never
      // advance i, so callers pass at least 1.
      const std::uint64_t take = std::min(*got - i, frames_per_point - in_point);
      accumulate_sample_range(buffer.data() + i * block_align, take, block_align, offset, encoding, range);
      i += take;
      in_point += take;
      if (in_point == frames_per_point) close_point();
    }
    // Frames left in the buffer when the point limit stops the loop are not counted.
    run.frames_read += i;
    // A read shorter than asked means the audio has ended.
    if (*got < want) break;
  }
  // A trailing partial point is kept unless the point limit is already reached.
  if (in_point != 0 && run.peaks.size() / 2 < max_points) close_point();
  return run;
}

}  // namespace

void write_json(JsonWriter& out, const WaveformResult& result) {
  out.begin_object();
  out.key("peaks");
  write_f32_array(out, result.peaks.data(), result.peaks.size());
  out.key("total_frames").u64(result.total_frames);
  out.key("sample_rate").u64(result.sample_rate);
  out.key("duration_seconds").f64(result.duration_seconds);
  out.end_object();
}

void write_json(JsonWriter& out, const WaveformRangeResult& result) {
  out.begin_object();
  out.key("peaks");
  write_f32_array(out, result.peaks.data(), result.peaks.size());
  out.key("start_frame").u64(result.start_frame);
  out.key("end_frame").u64(result.end_frame);
  out.key("frames_per_point").u64(result.frames_per_point);
  out.key("sample_rate").u64(result.sample_rate);
  out.end_object();
}

Result<WaveformResult> generate_waveform(AppState& state, std::uint64_t channel_index, std::uint64_t num_points) {
  auto source = copy_channel_source(state, channel_index);
  if (!source) return fail(source.error());
  const std::uint64_t n = clamp_points(num_points);
  const std::uint64_t total = source->total_frames;
  WaveformResult result;
  result.total_frames = total;
  result.sample_rate = source->sample_rate;
  result.duration_seconds = static_cast<double>(total) / static_cast<double>(source->sample_rate);
  auto cache = find_peak_cache(state, channel_index);
  if (!cache) return fail(cache.error());
  if (*cache) {
    // A cache answers the whole channel at n points without reading audio.
    result.peaks = query_peaks(**cache, 0, total, n).peaks;
    return result;
  }

  auto reader = MultiFileReader::open(source->files);
  if (!reader) return fail(reader.error());
  // Truncated: 1,000,050 frames at 100 points gives 10000 per point, and only 1,000,000 frames are
  // read. With fewer frames than points this would be 0, so n zero pairs are returned instead.
  const std::uint64_t frames_per_point = total / n;
  if (total < n) {
    result.peaks.assign(2 * n, 0.0f);
    return result;
  }
  auto run = read_points(*reader, *source, frames_per_point, n, n * frames_per_point);
  if (!run) return fail(run.error());
  result.peaks = std::move(run->peaks);
  // Pads with zero pairs to exactly n points when the audio ends early.
  result.peaks.resize(2 * n, 0.0f);
  return result;
}

Result<WaveformRangeResult> generate_waveform_range(AppState& state, std::uint64_t channel_index,
                                                    std::uint64_t start_frame, std::uint64_t end_frame,
                                                    std::uint64_t num_points) {
  auto source = copy_channel_source(state, channel_index);
  if (!source) return fail(source.error());
  const std::uint64_t total = source->total_frames;
  const std::uint64_t end = std::min(end_frame, total);
  // The end is clamped to the channel's length first; an empty range, or one starting at or past
  // the end, is rejected with the requested values.
  if (end <= start_frame) {
    return fail(AppError::validation("Invalid range [" + std::to_string(start_frame) + ", " +
                                     std::to_string(end_frame) + ") for total_frames " + std::to_string(total)));
  }
  const std::uint64_t n = clamp_points(num_points);
  WaveformRangeResult result;
  result.sample_rate = source->sample_rate;
  auto found = find_peak_cache(state, channel_index);
  if (!found) return fail(found.error());
  if (*found && !(*found)->levels.empty()) {
    const PeakCache& cache = **found;
    const std::uint64_t covered_end = std::min(end, cache.total_frames);
    const std::uint64_t base_fpp = cache.levels[0].frames_per_point;
    // The cache is used only when its base level holds at least n points over the covered span
    // (ceiling division). With 256 frames per point, frames 0 to 25000 give 98, below 100, so the
    // audio is read.
    if (base_fpp != 0 && start_frame < covered_end && (covered_end - start_frame + base_fpp - 1) / base_fpp >= n) {
      PeakQuery query = query_peaks(cache, start_frame, end, n);
      result.peaks = std::move(query.peaks);
      result.start_frame = query.start_frame;
      result.end_frame = query.end_frame;
      // Reports the average width of the span the query returned, never below 1.
      result.frames_per_point = std::max<std::uint64_t>(1, (query.end_frame - query.start_frame) / n);
      return result;
    }
  }

  const std::uint64_t length = end - start_frame;
  // Ceiling division makes the points cover the whole range: 1050 frames at 100 points gives 11
  // per point, which is 95 full points plus one of 5, 96 in all.
  const std::uint64_t frames_per_point = std::max<std::uint64_t>(1, length / n + (length % n != 0 ? 1 : 0));
  auto reader = MultiFileReader::open(source->files);
  if (!reader) return fail(reader.error());
  if (start_frame != 0) {
    if (auto sought = reader->seek(start_frame); !sought) {
      return fail(AppError::validation("Waveform seek failed at frame " + std::to_string(start_frame) + ": " +
                                       sought.error().full_text()));
    }
  }
  auto run = read_points(*reader, *source, frames_per_point, n, length);
  if (!run) return fail(run.error());
  result.peaks = std::move(run->peaks);
  result.start_frame = start_frame;
  // Frames actually read, so earlier than asked when the audio ends first.
  result.end_frame = start_frame + run->frames_read;
  result.frames_per_point = frames_per_point;
  return result;
}

Result<std::vector<std::vector<float>>> compute_overview_peaks(std::vector<std::filesystem::path> files,
                                                               std::uint16_t channels, std::uint16_t block_align,
                                                               SampleEncoding encoding, std::uint64_t total_frames,
                                                               std::uint64_t n) {
  auto reader = MultiFileReader::open(std::move(files));
  if (!reader) return fail(reader.error());
  std::vector<std::vector<float>> lists(channels);
  // An empty card gives one empty list per channel.
  if (total_frames == 0) return lists;
  for (auto& list : lists) list.reserve(n);
  std::vector<std::uint8_t> buffer(kOverviewWindowFrames * block_align);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The 128-bit product keeps i times total_frames from overflowing; 1,000,000 frames at 20
    // points gives positions 0, 50000 and so on up to 950000.
    const auto position = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i) * total_frames / n);
    if (auto sought = reader->seek(position); !sought) return fail(sought.error());
    auto got = reader->read_frames(buffer.data(), buffer.size(), kOverviewWindowFrames);
    if (!got) return fail(got.error());
    for (std::uint16_t c = 0; c < channels; ++c) {
      const SampleEncoding readable = readable_encoding(c, block_align, encoding);
      SampleRange range;
      // Channel c's sample starts c sample widths into each frame, with its encoding chosen per
      // channel.
      accumulate_sample_range(buffer.data(), *got, block_align, c * encoded_sample_bytes(readable), readable, range);
      // Each value is the larger magnitude of the window's extremes, so each point holds one
      // non-negative level.
      lists[c].push_back(std::max(std::fabs(sample_int_to_f32(range.min, readable)),
                                  std::fabs(sample_int_to_f32(range.max, readable))));
    }
  }
  return lists;
}

Result<AllWaveforms> generate_all_waveforms(AppState& state, std::uint64_t num_points) {
  {
    auto peaks = state.lock_peaks();
    if (!peaks) return fail(peaks.error());
    // A stored overview is returned whatever num_points is asked now; the lock is released before
    // any reading.
    if ((*peaks)->all_waveforms) return *(*peaks)->all_waveforms;
  }
  std::vector<std::filesystem::path> sd1_files;
  std::vector<std::filesystem::path> sd2_files;
  std::uint64_t sd1_total = 0;
  std::uint64_t sd2_total = 0;
  WavHeader format;
  auto copied = with_session(state, [&](const Session& s) {
    sd1_files = s.sd1_files;
    sd2_files = s.sd2_files;
    sd1_total = s.sd1_total_frames;
    sd2_total = s.sd2_total_frames;
    format = s.format;
    return true;
  });
  if (!copied) return fail(copied.error());
  const std::uint64_t n = std::clamp(num_points, kMinOverviewPoints, kMaxOverviewPoints);
  auto lists = compute_overview_peaks(std::move(sd1_files), format.channels, format.block_align,
                                      sample_encoding(format), sd1_total, n);
  if (!lists) return fail(lists.error());
  AllWaveforms result;
  result.peaks = std::move(*lists);
  // The second card's lists follow the first's, so its channel c sits at index channels plus c.
  if (!sd2_files.empty()) {
    auto second = compute_overview_peaks(std::move(sd2_files), format.channels, format.block_align,
                                         sample_encoding(format), sd2_total, n);
    if (!second) return fail(second.error());
    for (auto& list : *second) result.peaks.push_back(std::move(list));
  }
  result.num_points = n;
  // The longer card's length.
  result.total_frames = std::max(sd1_total, sd2_total);
  // If the peak lock fails here, the result is still returned, only not stored.
  if (auto peaks = state.lock_peaks()) (*peaks)->all_waveforms = result;
  return result;
}

std::vector<CommandEntry> waveform_command_entries() {
  return {
      {"generate_waveform", RunKind::Sync,
       takes(arg::index("channelIndex"), arg::index("numPoints"))
           .then([](CommandContext& ctx, std::uint64_t channel, std::uint64_t points) {
             return answer_json(generate_waveform(ctx.state, channel, points));
           })},
      {"generate_waveform_range", RunKind::Sync,
       takes(arg::index("channelIndex"), arg::frame("startFrame"), arg::frame("endFrame"), arg::index("numPoints"))
           .then([](CommandContext& ctx, std::uint64_t channel, std::uint64_t start, std::uint64_t end,
                    std::uint64_t points) {
             return answer_json(generate_waveform_range(ctx.state, channel, start, end, points));
           })},
      {"generate_all_waveforms", RunKind::Sync,
       takes(arg::index("numPoints")).then([](CommandContext& ctx, std::uint64_t points) {
         return answer_json(generate_all_waveforms(ctx.state, points));
       })},
  };
}

}  // namespace veldrane
