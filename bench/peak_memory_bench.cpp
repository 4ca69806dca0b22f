// Memory held for peak caches when the user chooses one reference channel after another.
//   peak_memory_bench [--channels N] [--seconds S] [--rate R] [--rounds N] [--budget-mb M]
// Stores the cache files of N channels of S seconds at R frames per second (default twenty
// channels of one hour at 48 kHz) in a temporary cache folder, then per round, on a fresh peak
// data part: ensures channel 0 alone (the anchor), then channels 0 to N-1 one after the other, as
// the timeline does when its reference channel changes, and prints the resident memory above the
// program's start that each left behind (freed memory the allocator keeps for reuse included),
// beside the bytes the map holds and its budget. Every cache comes from its file, so the
// figures are those of a session whose caches were built before. Last, it times choosing channel 0
// again once it has been dropped. --budget-mb sets the map's budget (default: the application's).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/app_state.h"
#include "commands/peak_commands.h"
#include "commands/runtime.h"
#include "peak_cache/cache_dir.h"
#include "peak_cache/peak_cache_file.h"
#include "peak_cache/peak_state.h"
#include "session_fixture.h"

using veldrane::bench::median;
using veldrane::bench::now;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Resident memory now, in bytes (what stays held, unlike the peak).
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long size = 0;
  unsigned long long resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// A cache with the level sizes a build of `total` frames gives.
veldrane::PeakCache cache_of_size(std::uint64_t total, std::uint32_t rate, std::uint64_t key, std::uint32_t channel) {
  veldrane::PeakCache cache;
  cache.levels = veldrane::empty_peak_levels();
  for (auto& level : cache.levels) {
    const std::uint64_t points = (total + level.frames_per_point - 1) / level.frames_per_point;
    level.peaks.assign(2 * points, 0.25f);
  }
  cache.key = key;
  cache.total_frames = total;
  cache.channel_index = channel;
  cache.sample_rate = rate;
  return cache;
}

struct Chosen {
  double resident = 0;  // above the program's start, bytes
  std::uint64_t held = 0;
  std::size_t in_memory = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t channels = 20;
  std::uint64_t seconds = 3600;
  std::uint32_t rate = 48000;
  std::uint64_t rounds = 3;
  std::uint64_t budget = veldrane::kDefaultPeakCacheBudgetBytes;
  const bool options_ok = veldrane::bench::parse_options(argc, argv, [&](const std::string& flag, const char* value) {
    if (flag == "--channels") channels = veldrane::bench::number(value);
    else if (flag == "--seconds") seconds = veldrane::bench::number(value);
    else if (flag == "--rate") rate = static_cast<std::uint32_t>(veldrane::bench::number(value));
    else if (flag == "--rounds") rounds = veldrane::bench::number(value);
    else if (flag == "--budget-mb") budget = veldrane::bench::number(value) << 20;
    else return false;
    return true;
  });
  if (!options_ok || channels == 0 || rate == 0 || rounds == 0) return 2;
  veldrane::bench::print_load_average("start");
  const double at_start = resident_bytes();

  veldrane::fixture::TempDir dir;
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const std::uint64_t total = seconds * rate;

  // The session record: one small file stands for the recording, which is never read, since
  // every channel's cache comes from its file.
  veldrane::Session session;
  session.sd1_folder = dir / "SD1";
  std::filesystem::create_directories(session.sd1_folder);
  session.sd1_files = {session.sd1_folder / "00000001.WAV"};
  std::ofstream(session.sd1_files[0]) << "stand-in";
  session.format.channels = static_cast<std::uint16_t>(channels);
  session.format.sample_rate = rate;
  session.format.bits_per_sample = 24;
  session.format.block_align = static_cast<std::uint16_t>(3 * channels);
  session.sd1_total_frames = total;
  session.total_channels = static_cast<std::uint16_t>(channels);
  const std::uint64_t key = veldrane::session_cache_key(session);

  const auto cache_dir = veldrane::app_cache_dir();
  if (!cache_dir) return 1;
  std::printf("storing %llu cache files of %llu frames in %s\n", static_cast<unsigned long long>(channels),
              static_cast<unsigned long long>(total), cache_dir->c_str());
  std::fflush(stdout);
  for (std::uint32_t channel = 0; channel < channels; ++channel) {
    const auto path = veldrane::peak_cache_path(*cache_dir, key, channel);
    if (!veldrane::save_peak_cache_file(path, cache_of_size(total, rate, key, channel))) return 1;
  }
  const std::uint64_t one_cache = veldrane::peak_cache_bytes(cache_of_size(total, rate, key, 0));
  std::printf("one cache: %.1f MiB in memory; budget %.1f MiB\n", one_cache / kMiB, budget / kMiB);

  veldrane::AppState state;
  **state.session.lock() = session;
  veldrane::Runtime runtime{1, 1};

  auto fresh_peaks = [&] {
    auto peaks = state.peaks.lock();
    **peaks = veldrane::PeakState{};
    (**peaks).peak_caches = veldrane::PeakCacheMap(budget);
  };
  auto choose = [&](std::uint64_t channel) {
    if (!veldrane::ensure_peak_cache_for_channel(state, runtime, channel, nullptr)) {
      std::fprintf(stderr, "ensure_peak_cache_for_channel %llu failed\n", static_cast<unsigned long long>(channel));
      std::exit(1);
    }
  };
  auto chosen = [&](std::uint64_t count) {
    fresh_peaks();
    for (std::uint64_t channel = 0; channel < count; ++channel) choose(channel);
    auto peaks = state.peaks.lock();
    return Chosen{resident_bytes() - at_start, (**peaks).peak_caches.bytes_held(),
                  (**peaks).peak_caches.channels().size()};
  };

  std::vector<double> one_resident, all_resident, ratios, again_ms;
  Chosen all;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    const Chosen one = chosen(1);
    all = chosen(channels);
    const double start = now();
    choose(0);
    again_ms.push_back((now() - start) * 1000);
    one_resident.push_back(one.resident);
    all_resident.push_back(all.resident);
    ratios.push_back(all.resident / one.resident);
    std::printf("round %llu: one channel %.1f MiB (%zu held); %llu channels %.1f MiB (%zu held, %.1f MiB); "
                "channel 0 again %.0f ms\n",
                static_cast<unsigned long long>(round + 1), one.resident / kMiB, one.in_memory,
                static_cast<unsigned long long>(channels), all.resident / kMiB, all.in_memory, all.held / kMiB,
                again_ms.back());
    std::fflush(stdout);
  }
  fresh_peaks();

  std::printf("median resident memory above the start: one channel %.1f MiB, %llu channels %.1f MiB; ratio %s\n",
              median(one_resident) / kMiB, static_cast<unsigned long long>(channels), median(all_resident) / kMiB,
              veldrane::bench::ratio_text(ratios).c_str());
  std::printf("held by the map after %llu channels: %.1f MiB of a %.1f MiB budget (%zu caches)\n",
              static_cast<unsigned long long>(channels), all.held / kMiB, budget / kMiB, all.in_memory);
  std::printf("choosing a dropped channel again (from its file): median %.0f ms\n", median(again_ms));
  std::printf("peak RSS %.1f MiB\n", veldrane::bench::peak_rss_kib() / 1024.0);
  veldrane::bench::print_load_average("end");
  return 0;
}
