// Peak cache building against a plain read() of the same files.
//   peak_build_bench [--size-mb N] [--files N] [--channels N] [--bits B] [--samples int|float] [--rounds N]
// --samples float writes 32-bit IEEE float samples.
// Writes a fixture session of about N MB into a temporary folder, then alternates a plain read of
// the files in 4 MiB blocks with a build of one channel's peak cache (a different channel each
// round), and prints MB/s of source data of each round, the medians and the range of the
// per-round ratios of the build to the plain read.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "peak_cache/peak_cache.h"
#include "session_fixture.h"

namespace bench = veldrane::bench;

namespace {

struct Options {
  std::uint64_t size_mb = 1024;
  std::uint64_t files = 3;
  std::uint16_t channels = 32;
  std::uint16_t bits = 24;
  bool float_samples = false;  // 32-bit floats
  int rounds = 5;
};

// Reading every file once in 4 MiB blocks.
bench::ReadPass plain_read(const std::vector<std::filesystem::path>& files) {
  std::vector<std::uint8_t> buffer(4 << 20);
  const auto pass = bench::plain_read(files, buffer);
  if (pass.checksum == 1) std::printf(" ");  // keeps the touching from being optimised away
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const bool parsed = bench::parse_options(argc, argv, [&](const std::string& flag, const char* text) {
    if (flag == "--samples") {
      o.float_samples = std::string(text) == "float";
      return o.float_samples || std::string(text) == "int";
    }
    const std::uint64_t value = bench::number(text);
    if (flag == "--size-mb") o.size_mb = value;
    else if (flag == "--files") o.files = std::max<std::uint64_t>(value, 1);
    else if (flag == "--channels") o.channels = static_cast<std::uint16_t>(std::max<std::uint64_t>(value, 1));
    else if (flag == "--bits") o.bits = static_cast<std::uint16_t>(value);
    else if (flag == "--rounds") o.rounds = std::max(static_cast<int>(value), 1);
    else return false;
    return true;
  });
  if (!parsed) return 2;
  if (o.float_samples) o.bits = 32;

  bench::print_load_average("start");
  const std::uint64_t frame_bytes = std::uint64_t{o.channels} * (o.bits / 8);
  const std::uint64_t frames_per_file = o.size_mb * 1000000 / frame_bytes / o.files;
  const std::uint64_t total_frames = frames_per_file * o.files;
  veldrane::fixture::TempDir dir;
  const auto files = bench::write_session(dir.path(), o.channels, o.bits, o.files, frames_per_file, o.float_samples);
  const auto format = veldrane::parse_wav_header(files.front());
  if (!format) {
    std::fprintf(stderr, "%s\n", format.error().full_text().c_str());
    return 1;
  }

  std::vector<double> plain_rates;
  std::vector<double> build_rates;
  std::vector<double> ratios;
  plain_read(files);  // untimed: both passes start from the page cache
  for (int round = 0; round < o.rounds; ++round) {
    const auto plain = plain_read(files);
    const std::uint64_t bytes = plain.bytes;
    const std::uint64_t channel = static_cast<std::uint64_t>(round * 7) % o.channels;
    const double start = bench::now();
    auto levels = veldrane::build_peak_cache(files, *format, channel, total_frames, nullptr,
                                             static_cast<std::uint32_t>(channel));
    const double build_seconds = bench::now() - start;
    if (!levels) {
      std::fprintf(stderr, "%s\n", levels.error().full_text().c_str());
      return 1;
    }
    plain_rates.push_back(static_cast<double>(bytes) / 1e6 / plain.seconds);
    build_rates.push_back(static_cast<double>(bytes) / 1e6 / build_seconds);
    ratios.push_back(build_rates.back() / plain_rates.back());
    std::printf("round %d: plain read %8.0f MB/s   peak build (channel %2llu) %8.0f MB/s   ratio %.2f   %llu base points\n",
                round + 1, plain_rates.back(), static_cast<unsigned long long>(channel), build_rates.back(),
                ratios.back(), static_cast<unsigned long long>((*levels)[0].points()));
  }
  std::printf("medians of %d rounds: plain read %.0f MB/s, peak build %.0f MB/s of source data; ratio %s\n", o.rounds,
              bench::median(plain_rates), bench::median(build_rates), bench::ratio_text(ratios).c_str());
  bench::print_load_average("end");
  return 0;
}
