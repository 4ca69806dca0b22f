// Sequential throughput of MultiFileReader against a plain read() of the same files.
//   reader_bench [--size-mb N] [--files N] [--channels N] [--bits B] [--rounds N] [--block-frames N]
// Writes a fixture session of about N MB into a temporary folder, then alternates a plain read of
// the files (blocks of the same byte size) with a MultiFileReader pass, and prints MB/s of each
// round, the medians and the range of the per-round ratios of the reader to the plain read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "session_fixture.h"
#include "wav/reader/multi_file_reader.h"

namespace bench = veldrane::bench;

namespace {

struct Options {
  std::uint64_t size_mb = 1024;
  std::uint64_t files = 3;
  std::uint16_t channels = 32;
  std::uint16_t bits = 24;
  int rounds = 5;
  std::uint64_t block_frames = 4096;
};

bench::ReadPass reader_read(const std::vector<std::filesystem::path>& files, std::vector<std::uint8_t>& buffer,
                            std::uint64_t block_frames) {
  bench::ReadPass pass;
  const double start = bench::now();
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
    pass.checksum += bench::touch(buffer.data(), static_cast<std::size_t>(*n * frame_bytes));
    if (*n < block_frames) break;
  }
  pass.seconds = bench::now() - start;
  return pass;
}

double mb_per_s(const bench::ReadPass& p) { return static_cast<double>(p.bytes) / 1e6 / p.seconds; }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const bool parsed = bench::parse_options(argc, argv, [&](const std::string& flag, const char* text) {
    const std::uint64_t value = bench::number(text);
    if (flag == "--size-mb") o.size_mb = value;
    else if (flag == "--files") o.files = std::max<std::uint64_t>(value, 1);
    else if (flag == "--channels") o.channels = static_cast<std::uint16_t>(value);
    else if (flag == "--bits") o.bits = static_cast<std::uint16_t>(value);
    else if (flag == "--rounds") o.rounds = std::max(static_cast<int>(value), 1);
    else if (flag == "--block-frames") o.block_frames = std::max<std::uint64_t>(value, 1);
    else return false;
    return true;
  });
  if (!parsed) return 2;

  bench::print_load_average("start");
  const std::uint64_t frame_bytes = std::uint64_t{o.channels} * (o.bits / 8);
  const std::uint64_t frames_per_file = o.size_mb * 1000000 / frame_bytes / o.files;
  veldrane::fixture::TempDir dir;
  const auto files = bench::write_session(dir.path(), o.channels, o.bits, o.files, frames_per_file);

  std::vector<std::uint8_t> buffer(o.block_frames * frame_bytes);
  std::vector<double> plain_rates;
  std::vector<double> reader_rates;
  std::vector<double> ratios;
  // A first untimed pass brings both readers to the same (page-cached) starting point.
  bench::plain_read(files, buffer);
  for (int round = 0; round < o.rounds; ++round) {
    const auto plain = bench::plain_read(files, buffer);
    const auto reader = reader_read(files, buffer, o.block_frames);
    plain_rates.push_back(mb_per_s(plain));
    reader_rates.push_back(mb_per_s(reader));
    ratios.push_back(reader_rates.back() / plain_rates.back());
    std::printf("round %d: plain read %8.0f MB/s   MultiFileReader %8.0f MB/s   ratio %.2f   (%llu / %llu bytes)\n",
                round + 1, plain_rates.back(), reader_rates.back(), ratios.back(),
                static_cast<unsigned long long>(plain.bytes), static_cast<unsigned long long>(reader.bytes));
  }
  std::printf("medians of %d rounds: plain read %.0f MB/s, MultiFileReader %.0f MB/s; ratio %s (goal >= 0.9)\n",
              o.rounds, bench::median(plain_rates), bench::median(reader_rates), bench::ratio_text(ratios).c_str());
  bench::print_load_average("end");
  return 0;
}
