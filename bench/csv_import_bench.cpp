// Memory and throughput of the CSV name import, which reads its file as a stream.
//   csv_import_bench [--size-mb N] [--rounds N]
// Writes two CSV files, a tenth of N MB and N MB, whose rows give no names (a blank second
// field), imports each and prints the peak RSS after each import: the two stay equal, since only
// names are kept. Then rounds alternate a plain read of the large file with its import and print
// the medians and the range of the per-round ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "presets/csv_names.h"
#include "session_fixture.h"

namespace bench = veldrane::bench;

namespace {

long peak_rss_mb() { return bench::peak_rss_kib() / 1024; }

void write_csv(const std::filesystem::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int i = 0; block.size() < (1 << 20); ++i) block += std::to_string(i) + ",  ,\"unused, field\"\r\n";
  for (std::uint64_t written = 0; written < bytes; written += block.size()) out << block;
}

std::size_t import_or_exit(const std::filesystem::path& path) {
  auto names = veldrane::import_csv_names_body(path);
  if (!names) {
    std::fprintf(stderr, "%s\n", names.error().full_text().c_str());
    std::exit(1);
  }
  return names->size();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mb = 512;
  int rounds = 5;
  const bool parsed = bench::parse_options(argc, argv, [&](const std::string& flag, const char* text) {
    if (flag == "--size-mb") size_mb = bench::number(text);
    else if (flag == "--rounds") rounds = std::max(static_cast<int>(bench::number(text)), 1);
    else return false;
    return true;
  });
  if (!parsed) return 2;
  bench::print_load_average("start");
  veldrane::fixture::TempDir dir;
  const std::uint64_t size = size_mb << 20;

  write_csv(dir / "small.csv", size / 10);
  write_csv(dir / "large.csv", size);
  const long base = peak_rss_mb();
  import_or_exit(dir / "small.csv");
  const long after_small = peak_rss_mb();
  import_or_exit(dir / "large.csv");
  const long after_large = peak_rss_mb();
  std::printf("peak RSS: before %ld MB, after %llu MB file %ld MB, after %llu MB file %ld MB\n", base,
              static_cast<unsigned long long>(size_mb / 10), after_small, static_cast<unsigned long long>(size_mb),
              after_large);

  std::vector<std::uint8_t> buffer(64 * 1024);
  std::vector<double> plain_rates, import_rates, ratios;
  for (int round = 1; round <= rounds; ++round) {
    const auto plain = bench::plain_read({dir / "large.csv"}, buffer);
    const double mb = static_cast<double>(plain.bytes) / 1e6;
    const double start = bench::now();
    import_or_exit(dir / "large.csv");
    const double import_seconds = bench::now() - start;
    plain_rates.push_back(mb / plain.seconds);
    import_rates.push_back(mb / import_seconds);
    ratios.push_back(import_rates.back() / plain_rates.back());
    std::printf("round %d: plain read %.0f MB/s, import %.0f MB/s, ratio %.3f\n", round, plain_rates.back(),
                import_rates.back(), ratios.back());
  }
  std::printf("medians of %d rounds: plain read %.0f MB/s, import %.0f MB/s; import / plain read %s\n", rounds,
              bench::median(plain_rates), bench::median(import_rates), bench::ratio_text(ratios).c_str());
  bench::print_load_average("end");
  return 0;
}
