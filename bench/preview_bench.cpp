// A ten-second buffer preview of one channel of a 32-channel, 24-bit, 48 kHz session: time, read
// system calls and peak memory. Rounds alternate the preview with its anchor: the same bytes read
// with pread in blocks of 4 MiB into one buffer, which the preview, reading blocks of that size,
// cannot beat.
//   preview_bench [--rounds N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/app_state.h"
#include "commands/preview_commands.h"
#include "session_fixture.h"
#include "wav/reader/wav_header.h"

namespace {

using namespace veldrane;

// Bytes of one file to read: from `offset`, `length` bytes.
struct Span {
  std::filesystem::path file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The bytes of `frames` frames from frame `start` on, across the files.
std::vector<Span> frame_spans(const std::vector<std::filesystem::path>& files, std::uint64_t start,
                              std::uint64_t frames) {
  std::vector<Span> spans;
  for (const auto& file : files) {
    auto header = parse_wav_header(file);
    if (!header) {
      std::fprintf(stderr, "%s\n", header.error().full_text().c_str());
      std::exit(1);
    }
    const std::uint64_t file_frames = header->data_len / header->block_align;
    if (start >= file_frames) {
      start -= file_frames;
      continue;
    }
    const std::uint64_t take = std::min(frames, file_frames - start);
    spans.push_back({file, header->data_offset + start * header->block_align, take * header->block_align});
    frames -= take;
    start = 0;
    if (frames == 0) break;
  }
  return spans;
}

// The anchor: the spans read with pread in blocks of `block_bytes` into one buffer.
std::uint64_t plain_span_read(const std::vector<Span>& spans, std::size_t block_bytes) {
  std::vector<std::uint8_t> buffer(block_bytes);
  std::uint64_t sum = 0;
  for (const auto& span : spans) {
    const int fd = ::open(span.file.c_str(), O_RDONLY | O_CLOEXEC);
    for (std::uint64_t done = 0; done < span.length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, span.length - done));
      const ssize_t n = fd < 0 ? -1 : ::pread(fd, buffer.data(), want, static_cast<off_t>(span.offset + done));
      if (n != static_cast<ssize_t>(want)) {
        std::perror("pread");
        std::exit(1);
      }
      sum += bench::touch(buffer.data(), want);
      done += want;
    }
    ::close(fd);
  }
  return sum;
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
  int rounds = 5;
  const bool parsed = bench::parse_options(argc, argv, [&](const std::string& flag, const char* text) {
    if (flag != "--rounds") return false;
    rounds = std::max(static_cast<int>(bench::number(text)), 1);
    return true;
  });
  if (!parsed) return 2;
  bench::print_load_average("start");
  constexpr std::uint32_t kRate = 48000;
  constexpr std::uint16_t kChannels = 32;
  // From frame 100000 the ten seconds cross from the first file into the second.
  constexpr std::uint64_t kStart = 100000;
  constexpr std::uint64_t kChannel = 17;
  fixture::TempDir dir;
  const auto files = fixture::write_session(dir.path(), {.channels = kChannels, .sample_rate = kRate, .bits = 24,
                                                         .frames_per_file = {300000, 300000}});
  constexpr std::size_t kBlockBytes = 4 << 20;
  const auto spans = frame_spans(files, kStart, 10 * kRate);
  AppState state;
  auto session = load_session_folders(dir.path(), std::nullopt);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().full_text().c_str());
    return 1;
  }
  **state.session.lock() = std::move(*session);

  auto preview = [&] {
    auto result = preview_at_frame(state, kChannel, kStart);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().full_text().c_str());
      std::exit(1);
    }
  };
  // The first preview alone shows the memory growth and the read calls; it also brings the files
  // into the page cache for both sides.
  const long rss_before = bench::peak_rss_kib();
  const long calls_before = read_calls();
  preview();
  const long calls = read_calls() - calls_before;
  const double growth_mib = (bench::peak_rss_kib() - rss_before) / 1024.0;

  std::vector<double> anchor_s, preview_s, ratios;
  for (int round = 1; round <= rounds; ++round) {
    double start = bench::now();
    plain_span_read(spans, kBlockBytes);
    anchor_s.push_back(bench::now() - start);
    start = bench::now();
    preview();
    preview_s.push_back(bench::now() - start);
    ratios.push_back(preview_s.back() / anchor_s.back());
    std::printf("round %d: plain read in blocks %.1f ms, preview %.1f ms, ratio %.2f\n", round,
                anchor_s.back() * 1000, preview_s.back() * 1000, ratios.back());
  }
  std::printf("medians of %d rounds: plain read in blocks %.1f ms, preview %.1f ms; preview / plain read %s\n", rounds,
              bench::median(anchor_s) * 1000, bench::median(preview_s) * 1000, bench::ratio_text(ratios).c_str());
  std::printf("read system calls of one preview: %ld (header parsing included)\n", calls);
  std::printf("peak RSS growth of the first preview: %.1f MiB (a read block of %.1f MiB + samples %.1f MiB)\n",
              growth_mib, kBlockBytes / 1048576.0, 10.0 * kRate * 4 / 1048576.0);
  bench::print_load_average("end");
  return 0;
}
