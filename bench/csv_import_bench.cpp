// Memory and throughput of the CSV name import, which reads its file as a stream.
//   csv_import_bench [--size-mb N]
// Writes two CSV files, a tenth of N MB and N MB, whose rows give no names (a blank second
// field), imports each and prints the peak RSS after each import: the two stay equal, since only
// names are kept. Also prints MB/s of the large import beside a plain read of the same file.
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
  const bool parsed = bench::parse_options(argc, argv, [&](const std::string& flag, const char* text) {
    if (flag != "--size-mb") return false;
    size_mb = bench::number(text);
    return true;
  });
  if (!parsed) return 2;
  veldrane::fixture::TempDir dir;
  const std::uint64_t size = size_mb << 20;

  write_csv(dir / "small.csv", size / 10);
  write_csv(dir / "large.csv", size);
  const long base = peak_rss_mb();
  import_or_exit(dir / "small.csv");
  const long after_small = peak_rss_mb();
  const double import_start = bench::now();
  import_or_exit(dir / "large.csv");
  const double import_seconds = bench::now() - import_start;
  const long after_large = peak_rss_mb();
  std::printf("peak RSS: before %ld MB, after %llu MB file %ld MB, after %llu MB file %ld MB\n", base,
              static_cast<unsigned long long>(size_mb / 10), after_small, static_cast<unsigned long long>(size_mb),
              after_large);

  std::vector<std::uint8_t> buffer(64 * 1024);
  const auto plain = bench::plain_read({dir / "large.csv"}, buffer);
  const double mb = static_cast<double>(plain.bytes) / (1 << 20);
  std::printf("plain read %.0f MB/s, import %.0f MB/s\n", mb / plain.seconds, mb / import_seconds);
  return 0;
}
