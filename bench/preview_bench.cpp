// A ten-second buffer preview of one channel of a 32-channel, 24-bit, 48 kHz session: time, read
// system calls and peak memory, against the one buffer of 10 s x rate x block align bytes that
// the preview reads into.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/preview_commands.h"
#include "session_fixture.h"

namespace {

using namespace veldrane;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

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
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::stoi(argv[i + 1]);
  }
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
  const long rss_before = peak_rss_kib();
  std::vector<double> seconds;
  long calls = 0;
  for (int run = 0; run < runs; ++run) {
    const long calls_before = read_calls();
    const auto start = std::chrono::steady_clock::now();
    // From frame 100000 the ten seconds cross from the first file into the second.
    auto result = preview_at_frame(state, 17, 100000);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    calls = read_calls() - calls_before;
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().full_text().c_str());
      return 1;
    }
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("read buffer %.1f MiB; median preview %.1f ms (%.0f MB/s of frames read)\n", buffer_mib,
              seconds[seconds.size() / 2] * 1000, buffer_mib * 1.048576 / seconds[seconds.size() / 2]);
  std::printf("read system calls per preview: %ld (header parsing included)\n", calls);
  std::printf("peak RSS growth over the runs: %.1f MiB (buffer %.1f MiB + picked bytes and samples %.1f MiB)\n",
              (peak_rss_kib() - rss_before) / 1024.0, buffer_mib, 10.0 * kRate * (3 + 4) / 1048576.0);
  return 0;
}
