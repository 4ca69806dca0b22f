// Export throughput on a generated 32-channel, 48 kHz, 24-bit session: a plain read of the files
// and a minimal de-interleave (the floor) next to the export in three shapes, all in one run.
//   export_bench [--dir DIR] [--size-mb N] [--files N] [--runs N] [--workers N] [--block-frames N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "session_fixture.h"
#include "wav/reader/multi_file_reader.h"
#include "wav/reader/wav_header.h"
#include "wav/writer/export_job.h"

namespace fs = std::filesystem;
using namespace veldrane;

namespace {

constexpr std::uint16_t kChannels = 32;
constexpr std::uint16_t kBits = 24;
constexpr std::size_t kBlockBytes = 4 << 20;

long peak_rss_mb() { return bench::peak_rss_kib() / 1024; }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "export_bench: %s\n", what.c_str());
  std::exit(1);
}

// Writes the session once; a folder holding the same layout is reused.
std::vector<fs::path> ensure_session(const fs::path& dir, std::uint64_t frames_per_file, std::uint64_t files) {
  const fs::path marker = dir / ("layout-" + std::to_string(files) + "x" + std::to_string(frames_per_file));
  const fs::path sd1 = dir / "sd1";
  if (!fs::exists(marker)) {
    std::printf("writing %llu files of %llu frames into %s ...\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(frames_per_file), sd1.c_str());
    std::fflush(stdout);
    fs::remove_all(dir);
    fixture::WavOptions options;
    options.channels = kChannels;
    options.bits = kBits;
    options.frames_per_file.assign(files, frames_per_file);
    fixture::write_session(sd1, options);
    std::ofstream(marker) << "written\n";
  }
  std::vector<fs::path> paths;
  for (std::uint64_t i = 1; i <= files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08llu.WAV", static_cast<unsigned long long>(i));
    paths.push_back(sd1 / name);
  }
  return paths;
}

MultiFileReader open_reader(const std::vector<fs::path>& files) {
  auto reader = MultiFileReader::open(files);
  if (!reader) die(reader.error().full_text());
  return std::move(*reader);
}

// Reads everything in large blocks and touches nothing.
std::uint64_t plain_read(const std::vector<fs::path>& files) {
  auto reader = open_reader(files);
  const std::size_t frames = kBlockBytes / reader.format().block_align;
  std::vector<std::uint8_t> block(frames * reader.format().block_align);
  std::uint64_t bytes = 0;
  while (true) {
    auto n = reader.read_frames(block.data(), block.size(), frames);
    if (!n) die(n.error().full_text());
    if (*n == 0) break;
    bytes += *n * reader.format().block_align;
  }
  return bytes;
}

// The least an export can do: read large blocks, copy each channel's 3-byte samples into its own
// buffer (tiled, one channel at a time over a few hundred frames) and write 32 files. No
// conversion, no threads. With `sample` 4 each sample lands in a 4-byte slot, so the files are as
// large as 32-bit exports.
std::uint64_t deinterleave_floor(const std::vector<fs::path>& files, const fs::path& out, std::size_t sample) {
  auto reader = open_reader(files);
  const std::size_t align = reader.format().block_align;
  const std::size_t frames = kBlockBytes / align;
  std::vector<std::uint8_t> block(frames * align);
  std::vector<std::vector<std::uint8_t>> buffers(kChannels, std::vector<std::uint8_t>(frames * sample));
  std::vector<std::FILE*> outputs;
  for (std::uint16_t c = 0; c < kChannels; ++c) {
    std::FILE* file = std::fopen((out / ("floor_" + std::to_string(c) + ".wav")).c_str(), "wb");
    if (file == nullptr) die("cannot create floor output");
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::uint8_t header[68] = {};
    std::fwrite(header, 1, sizeof header, file);
    outputs.push_back(file);
  }
  constexpr std::size_t kTile = 256;
  std::uint64_t bytes = 0;
  while (true) {
    auto n = reader.read_frames(block.data(), block.size(), frames);
    if (!n) die(n.error().full_text());
    if (*n == 0) break;
    for (std::size_t first = 0; first < *n; first += kTile) {
      const std::size_t count = std::min<std::size_t>(kTile, *n - first);
      for (std::size_t c = 0; c < kChannels; ++c) {
        const std::uint8_t* in = block.data() + first * align + c * sample;
        std::uint8_t* dst = buffers[c].data() + first * sample;
        for (std::size_t f = 0; f < count; ++f) std::memcpy(dst + f * sample, in + f * align, 3);
      }
    }
    for (std::size_t c = 0; c < kChannels; ++c) {
      if (std::fwrite(buffers[c].data(), 1, *n * sample, outputs[c]) != *n * sample) die("floor write failed");
    }
    bytes += *n * align;
  }
  for (auto* file : outputs) std::fclose(file);
  return bytes;
}

void clear_folder(const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
}

struct Case {
  const char* name;
  OutputFormat format;
  bool stereo;
  bool wide;  // 4-byte output samples
};

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / "veldrane-export-bench";
  std::uint64_t size_mb = 2200;
  std::uint64_t file_count = 3;
  int runs = 1;
  ExportTuning tuning;
  const bool parsed = bench::parse_options(argc, argv, [&](const std::string& flag, const char* value) {
    if (flag == "--dir") dir = value;
    else if (flag == "--size-mb") size_mb = bench::number(value);
    else if (flag == "--files") file_count = std::max<std::uint64_t>(1, bench::number(value));
    else if (flag == "--runs") runs = std::max(1, std::atoi(value));
    else if (flag == "--workers") tuning.worker_threads = bench::number(value);
    else if (flag == "--block-frames") tuning.block_frames = bench::number(value);
    else return false;
    return true;
  });
  if (!parsed) die("options: --dir DIR --size-mb N --files N --runs N --workers N --block-frames N");
  const std::uint64_t frame_bytes = kChannels * kBits / 8;
  const std::uint64_t frames_per_file = size_mb * 1'000'000 / frame_bytes / file_count;
  const auto files = ensure_session(dir, frames_per_file, file_count);
  const fs::path out = dir / "out";
  clear_folder(out);

  auto header = parse_wav_header(files[0]);
  if (!header) die(header.error().full_text());
  ExportSource source;
  source.sd1_files = files;
  source.format = *header;
  source.sd1_total_frames = open_reader(files).total_frames();
  const double source_mb = static_cast<double>(source.sd1_total_frames * frame_bytes) / 1e6;
  std::printf("session: %u channels, %u-bit, %llu files, %.0f MB, %llu frames\n", kChannels, kBits,
              static_cast<unsigned long long>(file_count), source_mb,
              static_cast<unsigned long long>(source.sd1_total_frames));

  auto best_of = [&](auto&& run) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
      clear_folder(out);
      const double start = bench::now();
      run();
      best = std::min(best, bench::now() - start);
    }
    clear_folder(out);
    return best;
  };

  plain_read(files);  // brings the files into the page cache
  const double read_s = best_of([&] { plain_read(files); });
  const double floor_s = best_of([&] { deinterleave_floor(files, out, 3); });
  const double floor4_s = best_of([&] { deinterleave_floor(files, out, 4); });
  std::printf("%-34s %8.0f MB/s\n", "plain read", source_mb / read_s);
  std::printf("%-34s %8.0f MB/s   (floor)\n", "de-interleave floor, 32 files", source_mb / floor_s);
  std::printf("%-34s %8.0f MB/s   (floor for 4-byte output)\n", "floor with 4-byte samples", source_mb / floor4_s);
  std::printf("%-34s %8ld MB\n", "peak RSS before exports", peak_rss_mb());

  auto export_run = [&](const Case& c, std::optional<std::uint64_t> end) {
    source.tracks.clear();
    for (std::uint16_t ch = 0; ch < kChannels; ++ch) {
      const bool left = c.stereo && ch % 2 == 0;
      const TrackMode mode = !c.stereo ? TrackMode::Mono : (left ? TrackMode::StereoLeft : TrackMode::StereoRight);
      source.tracks.push_back({ch, "Ch " + std::to_string(ch + 1), mode, true});
    }
    ExportRequest request{out, std::nullopt, end, std::nullopt, c.format};
    auto result = run_export_job(source, request, {}, tuning);
    if (!result) die(result.error().full_text());
  };

  // Memory must not depend on the range: a tenth of the session first, then all of it.
  const Case int24{"export Int24, 32 mono files", OutputFormat::Int24, false, false};
  best_of([&] { export_run(int24, source.sd1_total_frames / 10); });
  const long rss_short = peak_rss_mb();
  const Case cases[] = {int24,
                        {"export Float32, 32 mono files", OutputFormat::Float32, false, true},
                        {"export Int32, 32 mono files", OutputFormat::Int32, false, true},
                        {"export Int24, 16 stereo files", OutputFormat::Int24, true, false}};
  long rss_full = 0;
  for (const auto& c : cases) {
    const double s = best_of([&] { export_run(c, std::nullopt); });
    std::printf("%-34s %8.0f MB/s   %.2f x floor", c.name, source_mb / s, floor_s / s);
    if (c.wide) std::printf(", %.2f x 4-byte floor", floor4_s / s);
    std::printf("\n");
    if (&c == &cases[0]) rss_full = peak_rss_mb();
  }
  std::printf("peak RSS after a tenth of the range %ld MB, after the whole range %ld MB, at the end %ld MB\n",
              rss_short, rss_full, peak_rss_mb());
  fs::remove_all(out);
  return 0;
}
