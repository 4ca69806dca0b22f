#pragma once

// Pieces every benchmark program needs: a clock, medians and ratio ranges, the machine's load, the
// peak RSS, a plain read of the session files as the baseline, the "--flag value" command line and
// a generated session.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace veldrane::bench {

// Seconds on the monotonic clock.
inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// A series' median and range. Benchmarks quote the median of each figure and the range of the
// per-round ratios, so a noisy machine shows as a wide range instead of a wrong figure.
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Spread spread(const std::vector<double>& values) {
  if (values.empty()) return {};
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {median(values), *low, *high};
}

// "0.94 (0.91 to 0.96)": the median and the range of a ratio over the rounds, to three figures.
inline std::string ratio_text(const std::vector<double>& ratios) {
  const Spread s = spread(ratios);
  char text[64];
  std::snprintf(text, sizeof text, "%.3g (%.3g to %.3g)", s.median, s.min, s.max);
  return text;
}

// The machine's load average over 1, 5 and 15 minutes. The machine is shared, so every benchmark
// prints it at its start and end beside its figures.
inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(file >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

inline void print_load_average(const char* when) {
  std::printf("load average (1, 5, 15 min) at %s: %s\n", when, load_average().c_str());
  std::fflush(stdout);
}

inline long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Sums one byte of every page, so a pass really touches the data it read, as a consumer would.
inline std::uint64_t touch(const std::uint8_t* data, std::size_t len) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < len; i += 4096) sum += data[i];
  return sum;
}

struct ReadPass {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t checksum = 0;  // of touch()
};

// Reads every file once with read() into `buffer`: the floor the project's own readers are
// measured against. Exits on an I/O error.
inline ReadPass plain_read(const std::vector<std::filesystem::path>& files, std::vector<std::uint8_t>& buffer) {
  ReadPass pass;
  const double start = now();
  for (const auto& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror("open");
      std::exit(1);
    }
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) {
        std::perror("read");
        std::exit(1);
      }
      if (n == 0) break;
      pass.bytes += static_cast<std::uint64_t>(n);
      pass.checksum += touch(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  pass.seconds = now() - start;
  return pass;
}

// Walks "--flag value" pairs, handing each to `apply(flag, value)`, which answers false for a flag
// it does not know. A bad command line is reported on stderr and answers false.
template <class Apply>
bool parse_options(int argc, char** argv, Apply apply) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "missing value for %s\n", flag.c_str());
      return false;
    }
    if (!apply(flag, argv[++i])) {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return false;
    }
  }
  return true;
}

inline std::uint64_t number(const char* value) { return std::strtoull(value, nullptr, 10); }

// Writes a session of `files` files of `frames_per_file` frames into `dir` and says so.
inline std::vector<std::filesystem::path> write_session(const std::filesystem::path& dir, std::uint16_t channels,
                                                        std::uint16_t bits, std::uint64_t files,
                                                        std::uint64_t frames_per_file, bool float_samples = false) {
  fixture::WavOptions wav;
  wav.channels = channels;
  wav.bits = bits;
  wav.float_samples = float_samples;
  wav.frames_per_file.assign(files, frames_per_file);
  std::printf("writing %llu files of %llu frames (%u channels, %u-bit%s) into %s\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(frames_per_file),
              static_cast<unsigned>(channels), static_cast<unsigned>(bits), float_samples ? " float" : "", dir.c_str());
  return fixture::write_session(dir, wav);
}

}  // namespace veldrane::bench
