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
                                                    std::uint16_t bits_per_sample, std::uint64_t scan_start,
                                                    std::uint64_t scan_length, float fine_threshold,
                                                    std::uint64_t quiet_run) {
  if (scan_length == 0) return std::optional<std::uint64_t>{};
  auto reader = MultiFileReader::open(std::move(files));
  if (!reader) return fail(reader.error());
  if (scan_start != 0) {
    if (auto sought = reader->seek(scan_start); !sought) return fail(sought.error());
  }
  const std::uint64_t bytes = bits_per_sample / 8;
  const bool readable = channel_in_card * bytes + bytes <= block_align;
  const std::size_t offset = readable ? channel_in_card * bytes : 0;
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
      const float level = readable ? std::fabs(decode_sample_f32(p, bits_per_sample)) : 0.0f;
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

Result<std::optional<std::uint64_t>> find_signal_edge(AppState& state, std::uint64_t channel_index,
                                                      std::uint64_t from_frame,
                                                      const std::optional<std::string>& direction_text,
                                                      std::optional<float> threshold_arg,
                                                      std::optional<std::uint64_t> search_window_frames) {
  using Answer = std::optional<std::uint64_t>;
  const Direction direction = direction_from(direction_text);
  const float threshold = std::clamp(threshold_arg.value_or(kDefaultThreshold), 0.0f, 1.0f);
  const std::uint64_t window = search_window_frames.value_or(0);

  std::vector<std::filesystem::path> files;
  std::uint64_t channel_in_card = 0;
  std::uint64_t total = 0;
  WavHeader format;
  auto copied = with_session(state, [&](const Session& session) -> VoidResult {
    auto location = locate_channel(session, channel_index);
    if (!location) return fail(location.error());
    files = std::move(location->files);
    channel_in_card = location->channel_in_card;
    total = location->total_frames;
    format = session.format;
    return {};
  });
  if (!copied) return fail(copied.error());

  auto peaks = state.lock_peaks();
  if (!peaks) return fail(peaks.error());
  const auto found = (*peaks)->peak_caches.find(channel_index);
  if (!found || found->levels.empty() || total == 0) return Answer{};
  const PeakLevel& base = found->levels[0];
  const std::uint64_t points = base.points();
  const std::uint64_t fpp = base.frames_per_point;
  if (points == 0 || fpp == 0) return Answer{};
  const double f = static_cast<double>(fpp);
  auto loud = [&](std::uint64_t bucket) { return bucket_peak(base, bucket) >= threshold; };
  const std::uint64_t s = bucket_of(from_frame, f, UINT64_MAX);
  const std::uint64_t limit = window > 0 ? std::min(saturating_add(from_frame, window), total) : total;

  std::optional<std::uint64_t> answer;
  if (direction == Direction::Forward) {
    const std::uint64_t end = bucket_of(limit, f, points);
    for (std::uint64_t b = s; b < end; ++b) {
      if (loud(b)) {
        answer = b * fpp;
        break;
      }
    }
  } else if (direction == Direction::Backward) {
    const std::uint64_t low = window > 0 ? bucket_of(from_frame > window ? from_frame - window : 0, f, points) : 0;
    const std::uint64_t start = std::min(s, points - 1);
    if (low > start) return Answer{};
    for (std::uint64_t b = start + 1; b-- > low;) {
      if (loud(b)) {
        answer = (b + 1) * fpp;
        break;
      }
    }
  } else {
    const std::uint64_t end = bucket_of(limit, f, points);
    std::optional<std::uint64_t> hit;
    std::uint64_t j = std::min(s, points - 1);
    if (loud(j)) {
      hit = j;
    } else {
      for (std::uint64_t b = j + 1; b < end; ++b) {
        if (loud(b)) {
          hit = b;
          break;
        }
      }
    }
    if (!hit) return Answer{};
    const std::uint64_t bucket_end = (*hit + 1) * fpp;
    const std::uint64_t scan_end = std::min(bucket_end, total);
    const std::uint64_t rate = format.sample_rate;
    const std::uint64_t length = std::min(kRefineSeconds * rate, scan_end);
    const float fine = std::max(threshold * 0.1f, kMinFineThreshold);
    auto refined = edge_fine_scan(files, channel_in_card, format.block_align, format.bits_per_sample,
                                  scan_end - length, length, fine, kQuietSeconds * rate);
    if (!refined) return fail(refined.error());
    answer = refined->value_or(bucket_end);
  }
  if (answer) answer = std::min(*answer, total);
  return answer;
}

}  // namespace veldrane
