// Waveform answers from the peak cache of a one-hour channel, each against an anchor in
// alternating rounds.
//   waveform_query_bench [--points N] [--iterations N] [--rounds N] [--rate R] [--seconds S]
// Puts a peak cache of S seconds at R frames per second (default one hour at 48 kHz) into the
// application state, then per round: N-point answers (default 2000, `iterations` calls) including
// their JSON, the 5,000,000-point answer with its JSON, and saving and loading the cache file.
// The anchors: the answer's floats as shortest text with std::to_chars between brackets, and a
// plain write and read of the file's bytes. The general per-value float writer is shown beside
// the large answer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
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

// The anchor of an answer's JSON: its floats as shortest round-trip text between brackets, in a
// new string as every answer is.
std::string plain_float_text(const std::vector<float>& values) {
  std::string text;
  text.reserve(values.size() * 12 + 2);
  text += '[';
  char number[32];
  for (float v : values) {
    const auto end = std::to_chars(number, number + sizeof number, v).ptr;
    text.append(number, end);
    text += ',';
  }
  text.back() = ']';
  return text;
}

// The anchor of saving: the same number of bytes written to a new file beside it and renamed.
void plain_write(const std::filesystem::path& path, std::uint64_t bytes) {
  const std::vector<std::uint8_t> block(1 << 20, 0x3c);
  const auto temp = path.string() + ".plain";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (std::uint64_t done = 0; fd >= 0 && done < bytes; done += block.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
  }
  if (fd < 0 || ::close(fd) != 0) {
    std::perror("plain write");
    std::exit(1);
  }
  std::filesystem::rename(temp, path.string() + ".plain-done");
}

// The anchor of loading: the file read into a fresh buffer of its size.
std::uint64_t plain_file_read(const std::filesystem::path& path) {
  std::vector<std::uint8_t> buffer(std::filesystem::file_size(path));
  const auto pass = veldrane::bench::plain_read({path}, buffer);
  return pass.checksum;
}

double seconds_of(const std::function<void()>& run) {
  const double start = now();
  run();
  return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t points = 2000;
  int iterations = 400;
  int rounds = 5;
  std::uint32_t rate = 48000;
  std::uint64_t seconds = 3600;
  const bool parsed = veldrane::bench::parse_options(argc, argv, [&](const std::string& flag, const char* text) {
    const std::uint64_t value = veldrane::bench::number(text);
    if (flag == "--points") points = value;
    else if (flag == "--iterations") iterations = std::max(static_cast<int>(value), 1);
    else if (flag == "--rounds") rounds = std::max(static_cast<int>(value), 1);
    else if (flag == "--rate") rate = static_cast<std::uint32_t>(std::max<std::uint64_t>(value, 1));
    else if (flag == "--seconds") seconds = std::max<std::uint64_t>(value, 1);
    else return false;
    return true;
  });
  if (!parsed) return 2;
  veldrane::bench::print_load_average("start");
  const std::uint64_t total = seconds * rate;
  constexpr std::uint64_t kLargePoints = 5000000;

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
    (**peaks).peak_caches.insert(0, cache);
  }
  std::printf("peak cache of %llu frames (%llu base points)\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(cache->levels[0].points()));

  auto answer = [&](std::uint64_t n) {
    auto result = veldrane::generate_waveform(state, 0, n);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().full_text().c_str());
      std::exit(1);
    }
    return std::move(*result);
  };
  const auto small_peaks = answer(points).peaks;
  const auto large_peaks = answer(kLargePoints).peaks;
  const auto file = dir.path() / "peaks" / "ch000.pkcf";
  if (!veldrane::save_peak_cache_file(file, *cache)) return 1;
  const std::uint64_t file_bytes = std::filesystem::file_size(file);

  std::size_t small_json = 0, large_json = 0, text_bytes = 0;
  std::vector<double> small_anchor, small_answer, small_ratio;
  std::vector<double> large_anchor, large_query, large_answer, large_ratio, per_value, per_value_ratio;
  std::vector<double> write_s, save_s, save_ratio, read_s, load_s, load_ratio;
  for (int round = 1; round <= rounds; ++round) {
    small_anchor.push_back(seconds_of([&] {
      for (int i = 0; i < iterations; ++i) text_bytes += plain_float_text(small_peaks).size();
    }) / iterations);
    small_answer.push_back(seconds_of([&] {
      for (int i = 0; i < iterations; ++i) small_json = veldrane::to_json(answer(points)).size();
    }) / iterations);
    small_ratio.push_back(small_answer.back() / small_anchor.back());

    large_anchor.push_back(seconds_of([&] { text_bytes += plain_float_text(large_peaks).size(); }));
    {
      const double start = now();
      const auto result = answer(kLargePoints);
      large_query.push_back(now() - start);
      large_json = veldrane::to_json(result).size();
      large_answer.push_back(now() - start);
    }
    large_ratio.push_back(large_answer.back() / large_anchor.back());
    per_value.push_back(seconds_of([&] {
      veldrane::JsonWriter general;
      general.begin_array();
      for (float v : large_peaks) general.f32(v);
      general.end_array();
    }));
    per_value_ratio.push_back(per_value.back() / large_anchor.back());

    write_s.push_back(seconds_of([&] { plain_write(file, file_bytes); }));
    save_s.push_back(seconds_of([&] {
      if (!veldrane::save_peak_cache_file(file, *cache)) std::exit(1);
    }));
    save_ratio.push_back(save_s.back() / write_s.back());
    read_s.push_back(seconds_of([&] { plain_file_read(file); }));
    load_s.push_back(seconds_of([&] {
      auto loaded = veldrane::load_peak_cache_file(file, cache->key, cache->channel_index);
      if (!loaded || !*loaded) std::exit(1);
    }));
    load_ratio.push_back(load_s.back() / read_s.back());
    std::printf("round %d: %llu points %.0f us (floats as text %.0f us); %llu points %.0f ms (floats as text %.0f "
                "ms, per-value writer %.0f ms); save %.0f ms (plain write %.0f ms), load %.0f ms (plain read %.0f "
                "ms)\n",
                round, static_cast<unsigned long long>(points), small_answer.back() * 1e6, small_anchor.back() * 1e6,
                static_cast<unsigned long long>(kLargePoints), large_answer.back() * 1e3, large_anchor.back() * 1e3,
                per_value.back() * 1e3, save_s.back() * 1e3, write_s.back() * 1e3, load_s.back() * 1e3,
                read_s.back() * 1e3);
    std::fflush(stdout);
  }

  using veldrane::bench::ratio_text;
  std::printf("\nmedians of %d rounds (ratios: median, then lowest to highest; time over the anchor's time):\n",
              rounds);
  std::printf("generate_waveform, %llu points, with JSON: %.1f us (%zu JSON bytes, mean of %d calls a round); "
              "floats as text %.1f us; ratio %s\n",
              static_cast<unsigned long long>(points), median(small_answer) * 1e6, small_json, iterations,
              median(small_anchor) * 1e6, ratio_text(small_ratio).c_str());
  std::printf("generate_waveform, %llu points: query %.0f ms, with JSON %.0f ms (%zu bytes); floats as text %.0f ms; "
              "ratio %s\n",
              static_cast<unsigned long long>(kLargePoints), median(large_query) * 1e3, median(large_answer) * 1e3,
              large_json, median(large_anchor) * 1e3, ratio_text(large_ratio).c_str());
  std::printf("per-value JsonWriter::f32 of the same floats: %.0f ms; ratio %s\n", median(per_value) * 1e3,
              ratio_text(per_value_ratio).c_str());
  std::printf("cache file %.0f MB: save %.0f ms, plain write %.0f ms, ratio %s; load %.0f ms, plain read %.0f ms, "
              "ratio %s\n",
              static_cast<double>(file_bytes) / 1e6, median(save_s) * 1e3, median(write_s) * 1e3,
              ratio_text(save_ratio).c_str(), median(load_s) * 1e3, median(read_s) * 1e3,
              ratio_text(load_ratio).c_str());
  veldrane::bench::print_load_average("end");
  return text_bytes == 0 ? 1 : 0;
}
