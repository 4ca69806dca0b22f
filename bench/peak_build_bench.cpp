// Peak cache building against a plain read() of the same files.
//   peak_build_bench [--size-mb N] [--files N] [--channels N] [--bits B] [--runs N]
// Writes a fixture session of about N MB into a temporary folder, then alternates a plain read of
// the files in 4 MiB blocks with a build of one channel's peak cache (a different channel each
// run), and prints MB/s of source data for each and the build's ratio to the plain read.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peak_cache/peak_cache.h"
#include "session_fixture.h"

namespace {

struct Options {
  std::uint64_t size_mb = 1024;
  std::uint64_t files = 3;
  std::uint16_t channels = 32;
  std::uint16_t bits = 24;
  int runs = 5;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds for reading every file once; `bytes` receives the bytes read.
double plain_read(const std::vector<std::filesystem::path>& files, std::uint64_t& bytes) {
  std::vector<std::uint8_t> buffer(4 << 20);
  std::uint64_t checksum = 0;
  bytes = 0;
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
      bytes += static_cast<std::uint64_t>(n);
      for (ssize_t i = 0; i < n; i += 4096) checksum += buffer[static_cast<std::size_t>(i)];
    }
    ::close(fd);
  }
  const double seconds = now() - start;
  if (checksum == 1) std::printf(" ");
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "missing value for %s\n", arg.c_str());
      return 2;
    }
    const std::uint64_t value = std::strtoull(argv[++i], nullptr, 10);
    if (arg == "--size-mb") o.size_mb = value;
    else if (arg == "--files") o.files = std::max<std::uint64_t>(value, 1);
    else if (arg == "--channels") o.channels = static_cast<std::uint16_t>(std::max<std::uint64_t>(value, 1));
    else if (arg == "--bits") o.bits = static_cast<std::uint16_t>(value);
    else if (arg == "--runs") o.runs = std::max(static_cast<int>(value), 1);
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }

  const std::uint64_t frame_bytes = std::uint64_t{o.channels} * (o.bits / 8);
  const std::uint64_t frames_per_file = o.size_mb * 1000000 / frame_bytes / o.files;
  const std::uint64_t total_frames = frames_per_file * o.files;
  veldrane::fixture::TempDir dir;
  veldrane::fixture::WavOptions wav;
  wav.channels = o.channels;
  wav.bits = o.bits;
  wav.frames_per_file.assign(o.files, frames_per_file);
  std::printf("writing %llu files of %llu frames (%u channels, %u-bit) into %s\n",
              static_cast<unsigned long long>(o.files), static_cast<unsigned long long>(frames_per_file),
              static_cast<unsigned>(o.channels), static_cast<unsigned>(o.bits), dir.path().c_str());
  const auto files = veldrane::fixture::write_session(dir.path(), wav);

  veldrane::WavHeader format;
  format.channels = o.channels;
  format.bits_per_sample = o.bits;
  format.block_align = static_cast<std::uint16_t>(frame_bytes);
  format.sample_rate = wav.sample_rate;

  std::vector<double> plain_rates;
  std::vector<double> build_rates;
  std::uint64_t bytes = 0;
  plain_read(files, bytes);  // untimed: both passes start from the page cache
  for (int run = 0; run < o.runs; ++run) {
    const double plain_seconds = plain_read(files, bytes);
    const std::uint64_t channel = static_cast<std::uint64_t>(run * 7) % o.channels;
    const double start = now();
    auto levels = veldrane::build_peak_cache(files, format, channel, total_frames, nullptr,
                                             static_cast<std::uint32_t>(channel));
    const double build_seconds = now() - start;
    if (!levels) {
      std::fprintf(stderr, "%s\n", levels.error().full_text().c_str());
      return 1;
    }
    plain_rates.push_back(static_cast<double>(bytes) / 1e6 / plain_seconds);
    build_rates.push_back(static_cast<double>(bytes) / 1e6 / build_seconds);
    std::printf("run %d: plain read %8.0f MB/s   peak build (channel %2llu) %8.0f MB/s   %llu base points\n",
                run + 1, plain_rates.back(), static_cast<unsigned long long>(channel), build_rates.back(),
                static_cast<unsigned long long>((*levels)[0].points()));
  }
  const double plain_median = median(plain_rates);
  const double build_median = median(build_rates);
  std::printf("median: plain read %.0f MB/s, peak build %.0f MB/s of source data, ratio %.3f\n", plain_median,
              build_median, build_median / plain_median);
  return 0;
}
