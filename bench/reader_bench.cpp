// Sequential throughput of MultiFileReader against a plain read() of the same files.
//   reader_bench [--size-mb N] [--files N] [--channels N] [--bits B] [--runs N] [--block-frames N]
// Writes a fixture session of about N MB into a temporary folder, then alternates a plain read of
// the files (blocks of the same byte size) with a MultiFileReader pass, and prints MB/s of each
// and the reader's ratio to the plain read.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "wav/reader/multi_file_reader.h"

namespace {

struct Options {
  std::uint64_t size_mb = 1024;
  std::uint64_t files = 3;
  std::uint16_t channels = 32;
  std::uint16_t bits = 24;
  int runs = 5;
  std::uint64_t block_frames = 4096;
};

struct Pass {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t checksum = 0;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t touch(const std::uint8_t* data, std::size_t len) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < len; i += 4096) sum += data[i];
  return sum;
}

Pass plain_read(const std::vector<std::filesystem::path>& files, std::vector<std::uint8_t>& buffer) {
  Pass pass;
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

Pass reader_read(const std::vector<std::filesystem::path>& files, std::vector<std::uint8_t>& buffer,
                 std::uint64_t block_frames) {
  Pass pass;
  const double start = now();
  auto reader = veldrane::MultiFileReader::open(files);
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().full_text().c_str());
    std::exit(1);
  }
  const std::uint64_t frame_bytes = reader->format().block_align;
  for (;;) {
    auto n = reader->read_frames(buffer.data(), buffer.size(), block_frames);
    if (!n) {
      std::fprintf(stderr, "%s\n", n.error().full_text().c_str());
      std::exit(1);
    }
    pass.bytes += *n * frame_bytes;
    pass.checksum += touch(buffer.data(), static_cast<std::size_t>(*n * frame_bytes));
    if (*n < block_frames) break;
  }
  pass.seconds = now() - start;
  return pass;
}

double mb_per_s(const Pass& p) { return static_cast<double>(p.bytes) / 1e6 / p.seconds; }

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
    else if (arg == "--channels") o.channels = static_cast<std::uint16_t>(value);
    else if (arg == "--bits") o.bits = static_cast<std::uint16_t>(value);
    else if (arg == "--runs") o.runs = std::max(static_cast<int>(value), 1);
    else if (arg == "--block-frames") o.block_frames = std::max<std::uint64_t>(value, 1);
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }

  const std::uint64_t frame_bytes = std::uint64_t{o.channels} * (o.bits / 8);
  const std::uint64_t frames_per_file = o.size_mb * 1000000 / frame_bytes / o.files;
  veldrane::fixture::TempDir dir;
  veldrane::fixture::WavOptions wav;
  wav.channels = o.channels;
  wav.bits = o.bits;
  wav.frames_per_file.assign(o.files, frames_per_file);
  std::printf("writing %llu files of %llu frames (%u channels, %u-bit) into %s\n",
              static_cast<unsigned long long>(o.files), static_cast<unsigned long long>(frames_per_file),
              static_cast<unsigned>(o.channels), static_cast<unsigned>(o.bits), dir.path().c_str());
  const auto files = veldrane::fixture::write_session(dir.path(), wav);

  std::vector<std::uint8_t> buffer(o.block_frames * frame_bytes);
  std::vector<double> plain_rates;
  std::vector<double> reader_rates;
  // A first untimed pass brings both readers to the same (page-cached) starting point.
  plain_read(files, buffer);
  for (int run = 0; run < o.runs; ++run) {
    const Pass plain = plain_read(files, buffer);
    const Pass reader = reader_read(files, buffer, o.block_frames);
    plain_rates.push_back(mb_per_s(plain));
    reader_rates.push_back(mb_per_s(reader));
    std::printf("run %d: plain read %8.0f MB/s   MultiFileReader %8.0f MB/s   (%llu / %llu bytes)\n", run + 1,
                plain_rates.back(), reader_rates.back(), static_cast<unsigned long long>(plain.bytes),
                static_cast<unsigned long long>(reader.bytes));
  }
  const double plain_median = median(plain_rates);
  const double reader_median = median(reader_rates);
  std::printf("median: plain read %.0f MB/s, MultiFileReader %.0f MB/s, ratio %.3f (goal >= 0.9)\n", plain_median,
              reader_median, reader_median / plain_median);
  return 0;
}
