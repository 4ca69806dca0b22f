// Memory and throughput of the CSV name import, which reads its file as a stream.
//   csv_import_bench [--size-mb N]
// Writes two CSV files, a tenth of N MB and N MB, whose rows give no names (a blank second
// field), imports each and prints the peak RSS after each import: the two stay equal, since only
// names are kept. Also prints MB/s of the large import beside a plain read of the same file.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "presets/csv_names.h"
#include "session_fixture.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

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
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mb") == 0) size_mb = std::strtoull(argv[i + 1], nullptr, 10);
  }
  veldrane::fixture::TempDir dir;
  const std::uint64_t size = size_mb << 20;

  write_csv(dir / "small.csv", size / 10);
  write_csv(dir / "large.csv", size);
  const long base = peak_rss_mb();
  import_or_exit(dir / "small.csv");
  const long after_small = peak_rss_mb();
  const double import_start = now();
  import_or_exit(dir / "large.csv");
  const double import_seconds = now() - import_start;
  const long after_large = peak_rss_mb();
  std::printf("peak RSS: before %ld MB, after %llu MB file %ld MB, after %llu MB file %ld MB\n", base,
              static_cast<unsigned long long>(size_mb / 10), after_small, static_cast<unsigned long long>(size_mb),
              after_large);

  const double start = now();
  std::ifstream in(dir / "large.csv", std::ios::binary);
  std::vector<char> buffer(64 * 1024);
  std::uint64_t read_bytes = 0;
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    read_bytes += static_cast<std::uint64_t>(in.gcount());
  }
  const double plain_seconds = now() - start;
  const double mb = static_cast<double>(read_bytes) / (1 << 20);
  std::printf("plain read %.0f MB/s, import %.0f MB/s\n", mb / plain_seconds, mb / import_seconds);
  return 0;
}
