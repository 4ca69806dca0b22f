/*
 * Hands out generation numbers for PeakState, writes the waveform overview as JSON, and answers
 * peak queries from a PeakCache. query_peaks picks the coarsest level whose frames per point do
 * not exceed the frames each output point covers. It maps the requested range onto that level's
 * points. It then repeats points when it has fewer than requested, or merges runs of them into
 * min/max pairs.
 */
#include <algorithm>
#include <atomic>

#include "peak_cache/float_json.h"
#include "peak_cache/peak_cache.h"
#include "peak_cache/peak_state.h"

namespace veldrane {

std::uint64_t next_peak_state_generation() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed ordering is enough: only uniqueness is needed, not ordering with other memory.
  return next.fetch_add(1, std::memory_order_relaxed);
}

void write_json(JsonWriter& out, const AllWaveforms& overview) {
  out.begin_object();
  out.key("peaks").begin_array();
  for (const auto& channel : overview.peaks) write_f32_array(out, channel.data(), channel.size());
  out.end_array();
  out.key("num_points").u64(overview.num_points);
  out.key("total_frames").u64(overview.total_frames);
  out.end_object();
}

PeakQuery query_peaks(const PeakCache& cache, std::uint64_t start, std::uint64_t end, std::uint64_t n) {
  // Only end is clamped; a start at or past it returns zeros for the range as asked.
  end = std::min(end, cache.total_frames);
  n = n == 0 ? 1 : std::min(n, kMaxQueryPoints);
  PeakQuery answer;
  auto zeros = [&] {
    answer.peaks.assign(2 * n, 0.0f);
    answer.start_frame = start;
    answer.end_frame = end;
    return answer;
  };
  if (end <= start || cache.levels.empty()) return zeros();

  // Frames per output point, at least 1. Example: frames 0 to 48000 with n 1000 gives 48. The loop
  // below stops at 64 > 48 and picks level 0 at 16.
  const double d = std::max(1.0, static_cast<double>(end - start) / static_cast<double>(n));
  std::size_t chosen = 0;
  // Below the base level's frames per point the base level is kept; if no level exceeds d, the
  // last level is used.
  if (d >= cache.levels[0].frames_per_point) {
    chosen = cache.levels.size() - 1;
    for (std::size_t i = 1; i < cache.levels.size(); ++i) {
      if (cache.levels[i].frames_per_point > d) {
        chosen = i - 1;
        break;
      }
    }
  }
  const PeakLevel& level = cache.levels[chosen];
  const std::uint64_t points = level.points();
  const std::uint64_t f = level.frames_per_point;
  if (points == 0 || f == 0) return zeros();

  // first is the point holding start, and last is rounded up past end. With f 16, start 40 and end
  // 100 they are 2 and 7, covering frames 32 to 112.
  const std::uint64_t first = std::min(start / f, points - 1);
  const std::uint64_t last = std::min(end / f + (end % f != 0 ? 1 : 0), points);
  const std::uint64_t h = last - first;
  const float* buckets = level.peaks.data();

  answer.peaks.resize(2 * n);
  float* out = answer.peaks.data();
  // More outputs than points: each output copies point first + k * h / n, so neighbouring outputs
  // repeat a point.
  if (h < n) {
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t b = std::min(first + k * h / n, points - 1);
      out[2 * k] = buckets[2 * b];
      out[2 * k + 1] = buckets[2 * b + 1];
    }
  } else {
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t lo = first + k * h / n;
      // Each output merges the points in [lo, hi), at least one.
      const std::uint64_t hi = std::min(std::max(first + (k + 1) * h / n, lo + 1), points);
      float mn = 0.0f;
      float mx = 0.0f;
      for (std::uint64_t b = lo; b < hi; ++b) {
        mn = std::min(mn, buckets[2 * b]);
        mx = std::max(mx, buckets[2 * b + 1]);
      }
      out[2 * k] = mn;
      out[2 * k + 1] = mx;
    }
  }
  answer.start_frame = first * f;
  answer.end_frame = last * f;
  return answer;
}

}  // namespace veldrane
