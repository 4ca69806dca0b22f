// Waveform answers from the peak cache of a one-hour channel.
//   waveform_query_bench [--points N] [--iterations N] [--rate R] [--seconds S]
// Puts a peak cache of S seconds at R frames per second (default one hour at 48 kHz) into the
// application state and times generate_waveform with N points (default 2000) including its JSON,
// then the 5,000,000-point answer's JSON against the general per-value float writer, then saving
// and loading the cache file.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/peak_commands.h"
#include "peak_cache/peak_cache_file.h"
#include "peak_cache/peak_state.h"
#include "session_fixture.h"

using veldrane::bench::median;
using veldrane::bench::now;

namespace {

// A cache with the level sizes a build of `total` frames gives, filled with plausible values.
std::shared_ptr<veldrane::PeakCache> synthetic_cache(std::uint64_t total, std::uint32_t rate) {
  auto cache = std::make_shared<veldrane::PeakCache>();
  cache->levels = veldrane::empty_peak_levels();
  cache->total_frames = total;
  cache->sample_rate = rate;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  for (auto& l : cache->levels) {
    const std::uint64_t points = (total + l.frames_per_point - 1) / l.frames_per_point;
    l.peaks.resize(2 * points);
    for (std::uint64_t p = 0; p < points; ++p) {
      l.peaks[2 * p] = -level(random);
      l.peaks[2 * p + 1] = level(random);
    }
  }
  return cache;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t points = 2000;
  int iterations = 2000;
  std::uint32_t rate = 48000;
  std::uint64_t seconds = 3600;
  const bool parsed = veldrane::bench::parse_options(argc, argv, [&](const std::string& flag, const char* text) {
    const std::uint64_t value = veldrane::bench::number(text);
    if (flag == "--points") points = value;
    else if (flag == "--iterations") iterations = std::max(static_cast<int>(value), 1);
    else if (flag == "--rate") rate = static_cast<std::uint32_t>(std::max<std::uint64_t>(value, 1));
    else if (flag == "--seconds") seconds = std::max<std::uint64_t>(value, 1);
    else return false;
    return true;
  });
  if (!parsed) return 2;
  const std::uint64_t total = seconds * rate;

  veldrane::fixture::TempDir dir;
  veldrane::AppState state;
  {
    veldrane::Session session;
    session.sd1_folder = dir.path();
    session.sd1_files = {dir.path() / "00000001.WAV"};
    session.format.channels = 1;
    session.format.sample_rate = rate;
    session.format.bits_per_sample = 24;
    session.format.block_align = 3;
    session.sd1_total_frames = total;
    session.total_channels = 1;
    auto held = state.session.lock();
    **held = std::move(session);
  }
  const auto cache = synthetic_cache(total, rate);
  {
    auto peaks = state.peaks.lock();
    (**peaks).peak_caches[0] = cache;
  }
  std::printf("peak cache of %llu frames (%llu base points)\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(cache->levels[0].points()));

  std::vector<double> times;
  std::size_t json_bytes = 0;
  for (int i = 0; i < iterations; ++i) {
    const double start = now();
    auto result = veldrane::generate_waveform(state, 0, points);
    const std::string json = veldrane::to_json(*result);
    times.push_back(now() - start);
    json_bytes = json.size();
  }
  std::printf("generate_waveform, %llu points, with JSON: median %.1f us (%zu JSON bytes, %d runs)\n",
              static_cast<unsigned long long>(points), median(times) * 1e6, json_bytes, iterations);

  double start = now();
  auto big = veldrane::generate_waveform(state, 0, 5000000);
  const double query_seconds = now() - start;
  start = now();
  const std::string big_json = veldrane::to_json(*big);
  const double json_seconds = now() - start;
  start = now();
  veldrane::JsonWriter general;
  general.begin_array();
  for (float v : big->peaks) general.f32(v);
  general.end_array();
  const double general_seconds = now() - start;
  std::printf("generate_waveform, 5000000 points: query %.1f ms, JSON %.1f ms (%.0f MB/s, %zu bytes); "
              "per-value JsonWriter::f32 %.1f ms\n",
              query_seconds * 1e3, json_seconds * 1e3, static_cast<double>(big_json.size()) / 1e6 / json_seconds,
              big_json.size(), general_seconds * 1e3);

  const auto file = dir.path() / "peaks" / "ch000.pkcf";
  start = now();
  if (!veldrane::save_peak_cache_file(file, *cache)) return 1;
  const double save_seconds = now() - start;
  start = now();
  auto loaded = veldrane::load_peak_cache_file(file, cache->key, cache->channel_index);
  const double load_seconds = now() - start;
  if (!loaded || !*loaded) return 1;
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::printf("cache file %.0f MB: save %.0f ms (%.0f MB/s), load %.0f ms (%.0f MB/s)\n", mb, save_seconds * 1e3,
              mb / save_seconds, load_seconds * 1e3, mb / load_seconds);
  return 0;
}
