// A ten-second buffer preview of one channel of a 32-channel, 24-bit, 48 kHz session: time, read
// system calls and peak memory, against the one buffer of 10 s x rate x block align bytes that
// the preview reads into.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/app_state.h"
#include "commands/preview_commands.h"
#include "session_fixture.h"

namespace {

using namespace veldrane;

// Read system calls of this process so far.
long read_calls() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long value = 0;
    io >> value;
    if (key == "syscr:") return value;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  const bool parsed = bench::parse_options(argc, argv, [&](const std::string& flag, const char* text) {
    if (flag != "--runs") return false;
    runs = std::max(static_cast<int>(bench::number(text)), 1);
    return true;
  });
  if (!parsed) return 2;
  constexpr std::uint32_t kRate = 48000;
  constexpr std::uint16_t kChannels = 32;
  fixture::TempDir dir;
  fixture::write_session(dir.path(), {.channels = kChannels, .sample_rate = kRate, .bits = 24,
                                      .frames_per_file = {300000, 300000}});
  AppState state;
  auto session = load_session_folders(dir.path(), std::nullopt);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().full_text().c_str());
    return 1;
  }
  **state.session.lock() = std::move(*session);

  const double buffer_mib = 10.0 * kRate * kChannels * 3 / 1048576.0;
  const long rss_before = bench::peak_rss_kib();
  std::vector<double> seconds;
  long calls = 0;
  for (int run = 0; run < runs; ++run) {
    const long calls_before = read_calls();
    const double start = bench::now();
    // From frame 100000 the ten seconds cross from the first file into the second.
    auto result = preview_at_frame(state, 17, 100000);
    seconds.push_back(bench::now() - start);
    calls = read_calls() - calls_before;
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().full_text().c_str());
      return 1;
    }
  }
  const double median = bench::median(seconds);
  std::printf("read buffer %.1f MiB; median preview %.1f ms (%.0f MB/s of frames read)\n", buffer_mib,
              median * 1000, buffer_mib * 1.048576 / median);
  std::printf("read system calls per preview: %ld (header parsing included)\n", calls);
  std::printf("peak RSS growth over the runs: %.1f MiB (buffer %.1f MiB + picked bytes and samples %.1f MiB)\n",
              (bench::peak_rss_kib() - rss_before) / 1024.0, buffer_mib, 10.0 * kRate * (3 + 4) / 1048576.0);
  return 0;
}
