#include <algorithm>
#include <cmath>

#include "base/sample_decode.h"
#include "commands/peak_commands.h"
#include "session/session.h"
#include "wav/reader/multi_file_reader.h"

namespace veldrane {

namespace {

constexpr float kDefaultThreshold = 0.01f;
constexpr float kMinFineThreshold = 0.0001f;
constexpr std::uint64_t kRefineSeconds = 5;
constexpr std::uint64_t kQuietSeconds = 2;
constexpr std::uint64_t kScanReadFrames = 8192;

enum class Direction { Forward, Backward, Onset };

Direction direction_from(const std::optional<std::string>& text) {
  if (!text || *text == "forward") return Direction::Forward;
  if (*text == "onset") return Direction::Onset;
  return Direction::Backward;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

// A frame count divided by the frames per bucket in double precision, truncated and kept within
// 0 to `points`.
std::uint64_t bucket_of(std::uint64_t frame, double frames_per_bucket, std::uint64_t points) {
  const double bucket = std::trunc(static_cast<double>(frame) / frames_per_bucket);
  return bucket >= static_cast<double>(points) ? points : static_cast<std::uint64_t>(bucket);
}

}  // namespace

float bucket_peak(const PeakLevel& base, std::uint64_t bucket) {
  return std::max(std::fabs(base.peaks[2 * bucket]), std::fabs(base.peaks[2 * bucket + 1]));
}

Result<std::optional<std::uint64_t>> edge_fine_scan(std::vector<std::filesystem::path> files,
                                                    std::uint64_t channel_in_card, std::uint16_t block_align,
                                                    SampleEncoding encoding, std::uint64_t scan_start,
                                                    std::uint64_t scan_length, float fine_threshold,
                                                    std::uint64_t quiet_run) {
  if (scan_length == 0) return std::optional<std::uint64_t>{};
  auto reader = MultiFileReader::open(std::move(files));
  if (!reader) return fail(reader.error());
  if (scan_start != 0) {
    if (auto sought = reader->seek(scan_start); !sought) return fail(sought.error());
  }
  const SampleEncoding readable = readable_encoding(channel_in_card, block_align, encoding);
  const std::size_t offset = channel_in_card * encoded_sample_bytes(readable);
  std::vector<std::uint8_t> buffer(kScanReadFrames * block_align);

  // Walking back from the last value, the answer is the loud value that starts the last stretch
  // of sound, where a stretch ends at `quiet_run` quiet values in a row. Read forward, that is the
  // first loud value after the last such quiet run that precedes a loud value.
  std::optional<std::uint64_t> stretch_start;
  std::uint64_t quiet = 0;
  std::uint64_t position = 0;
  while (position < scan_length) {
    const std::uint64_t want = std::min(kScanReadFrames, scan_length - position);
    auto got = reader->read_frames(buffer.data(), buffer.size(), want);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    const std::uint8_t* p = buffer.data() + offset;
    for (std::uint64_t i = 0; i < *got; ++i, p += block_align) {
      const float level = std::fabs(decode_sample_f32(p, readable));
      if (level >= fine_threshold) {
        if (!stretch_start || quiet >= quiet_run) stretch_start = position + i;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    position += *got;
  }
  if (!stretch_start) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>(scan_start + *stretch_start);
}

namespace {

// A search over the base level of a channel's peak cache.
struct EdgeSearch {
  const PeakLevel& base;
  std::uint64_t points = 0;
  std::uint64_t fpp = 0;
  float threshold = 0;
  std::uint64_t from_frame = 0;
  std::uint64_t window = 0;  // 0: no window
  std::uint64_t total = 0;

  double frames_per_bucket() const { return static_cast<double>(fpp); }
  bool loud(std::uint64_t bucket) const { return bucket_peak(base, bucket) >= threshold; }
  // The bucket holding the start frame.
  std::uint64_t start_bucket() const { return bucket_of(from_frame, frames_per_bucket(), UINT64_MAX); }
  // The bucket bound of the window's far end, or of the card's end without a window.
  std::uint64_t forward_end() const {
    const std::uint64_t limit = window > 0 ? std::min(saturating_add(from_frame, window), total) : total;
    return bucket_of(limit, frames_per_bucket(), points);
  }
  // The first loud bucket in [first, end).
  std::optional<std::uint64_t> first_loud(std::uint64_t first, std::uint64_t end) const {
    for (std::uint64_t b = first; b < end; ++b) {
      if (loud(b)) return b;
    }
    return std::nullopt;
  }
};

// The first frame of the first loud bucket from the start frame's bucket on.
std::optional<std::uint64_t> search_forward(const EdgeSearch& search) {
  const auto hit = search.first_loud(search.start_bucket(), search.forward_end());
  if (!hit) return std::nullopt;
  return *hit * search.fpp;
}

// The frame after the first loud bucket from the start frame's bucket down.
std::optional<std::uint64_t> search_backward(const EdgeSearch& search) {
  const std::uint64_t from = search.from_frame;
  const std::uint64_t window = search.window;
  const std::uint64_t low =
      window > 0 ? bucket_of(from > window ? from - window : 0, search.frames_per_bucket(), search.points) : 0;
  const std::uint64_t start = std::min(search.start_bucket(), search.points - 1);
  if (low > start) return std::nullopt;
  for (std::uint64_t b = start + 1; b-- > low;) {
    if (search.loud(b)) return (b + 1) * search.fpp;
  }
  return std::nullopt;
}

// What the onset refinement reads: the channel's card.
struct EdgeAudio {
  std::vector<std::filesystem::path> files;
  std::uint64_t channel_in_card = 0;
  WavHeader format;
};

// The first loud bucket forward, refined on the audio to where its sound begins.
Result<std::optional<std::uint64_t>> search_onset(const EdgeSearch& search, const EdgeAudio& audio) {
  const std::uint64_t j = std::min(search.start_bucket(), search.points - 1);
  const auto hit = search.loud(j) ? std::optional<std::uint64_t>(j) : search.first_loud(j + 1, search.forward_end());
  if (!hit) return std::optional<std::uint64_t>{};
  const std::uint64_t bucket_end = (*hit + 1) * search.fpp;
  const std::uint64_t scan_end = std::min(bucket_end, search.total);
  const std::uint64_t rate = audio.format.sample_rate;
  const std::uint64_t length = std::min(kRefineSeconds * rate, scan_end);
  const float fine = std::max(search.threshold * 0.1f, kMinFineThreshold);
  auto refined = edge_fine_scan(audio.files, audio.channel_in_card, audio.format.block_align,
                                sample_encoding(audio.format), scan_end - length, length, fine, kQuietSeconds * rate);
  if (!refined) return fail(refined.error());
  return std::optional<std::uint64_t>(refined->value_or(bucket_end));
}

}  // namespace

Result<std::optional<std::uint64_t>> find_signal_edge(AppState& state, std::uint64_t channel_index,
                                                      std::uint64_t from_frame,
                                                      const std::optional<std::string>& direction_text,
                                                      std::optional<float> threshold_arg,
                                                      std::optional<std::uint64_t> search_window_frames) {
  using Answer = std::optional<std::uint64_t>;
  const Direction direction = direction_from(direction_text);
  const float threshold = std::clamp(threshold_arg.value_or(kDefaultThreshold), 0.0f, 1.0f);

  EdgeAudio audio;
  std::uint64_t total = 0;
  auto copied = with_session(state, [&](const Session& session) -> VoidResult {
    auto location = locate_channel(session, channel_index);
    if (!location) return fail(location.error());
    audio.files = std::move(location->files);
    audio.channel_in_card = location->channel_in_card;
    audio.format = session.format;
    total = location->total_frames;
    return {};
  });
  if (!copied) return fail(copied.error());

  // Held, the cache lets the search, and the onset's read of the audio, run without the peak lock.
  auto found = find_peak_cache(state, channel_index);
  if (!found) return fail(found.error());
  const std::shared_ptr<const PeakCache> cache = std::move(*found);
  if (!cache || cache->levels.empty() || total == 0) return Answer{};
  const PeakLevel& base = cache->levels[0];
  const EdgeSearch search{base, base.points(), base.frames_per_point, threshold, from_frame,
                          search_window_frames.value_or(0), total};
  if (search.points == 0 || search.fpp == 0) return Answer{};

  Answer answer;
  switch (direction) {
    case Direction::Forward:
      answer = search_forward(search);
      break;
    case Direction::Backward:
      answer = search_backward(search);
      break;
    case Direction::Onset: {
      auto onset = search_onset(search, audio);
      if (!onset) return fail(onset.error());
      answer = *onset;
      break;
    }
  }
  if (answer) answer = std::min(*answer, total);
  return answer;
}

std::vector<CommandEntry> signal_edge_command_entries() {
  return {
      {"find_signal_edge", RunKind::Sync,
       takes(arg::index("channelIndex"), arg::frame("fromFrame"), arg::optional_text("direction"),
             arg::optional_small_float("threshold"), arg::optional_frame("searchWindowFrames"))
           .then([](CommandContext& ctx, std::uint64_t channel, std::uint64_t from,
                    const std::optional<std::string>& direction, std::optional<float> threshold,
                    std::optional<std::uint64_t> window) -> CommandAnswer {
             auto edge = find_signal_edge(ctx.state, channel, from, direction, threshold, window);
             if (!edge) return reject(edge.error().full_text());
             return *edge ? std::to_string(**edge) : std::string("null");
           })},
  };
}

}  // namespace veldrane
