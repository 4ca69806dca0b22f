// Export throughput on a generated 32-channel, 48 kHz, 24-bit (or 32-bit float) session, measured in rounds. Each
// round reads the files plainly, runs the floor (a single-threaded minimal de-interleave, with 3-
// and with 4-byte samples), then every export case right after its write limit: the same output
// files and bytes written by the same number of threads from memory, with no reading and no
// conversion, which no export can beat. The cases run through run_export_job and through the
// command harness (export_tracks on a loaded session); one replaces the files of an untimed export
// of the same tracks, as exporting again into the same folder does. Prints every round, then the
// medians and the range of the per-round ratios.
//   export_bench [--dir DIR] [--size-mb N] [--files N] [--rounds N] [--workers N] [--block-frames N]
//                [--samples int|float]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "bridge.h"
#include "session_fixture.h"
#include "wav/reader/multi_file_reader.h"
#include "wav/reader/wav_header.h"
#include "export/export_job.h"
#include "wav/writer/track_writer.h"

namespace fs = std::filesystem;
using namespace veldrane;

namespace {

constexpr std::uint16_t kChannels = 32;
constexpr std::size_t kBlockBytes = 4 << 20;
// The command harness's own pool of blocking threads.
constexpr std::size_t kHarnessBlockingThreads = 4;

long peak_rss_mb() { return bench::peak_rss_kib() / 1024; }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "export_bench: %s\n", what.c_str());
  std::exit(1);
}

// Writes the session once (24-bit integers or 32-bit floats); a folder holding the same layout is
// reused.
std::vector<fs::path> ensure_session(const fs::path& dir, std::uint64_t frames_per_file, std::uint64_t files,
                                     bool float_samples) {
  const fs::path marker = dir / ("layout-" + std::to_string(files) + "x" + std::to_string(frames_per_file) +
                                 (float_samples ? "-float" : ""));
  const fs::path sd1 = dir / "sd1";
  if (!fs::exists(marker)) {
    std::printf("writing %llu files of %llu frames into %s ...\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(frames_per_file), sd1.c_str());
    std::fflush(stdout);
    fs::remove_all(dir);
    fixture::WavOptions options;
    options.channels = kChannels;
    options.bits = float_samples ? 32 : 24;
    options.float_samples = float_samples;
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
void plain_read(const std::vector<fs::path>& files) {
  auto reader = open_reader(files);
  const std::size_t frames = kBlockBytes / reader.format().block_align;
  std::vector<std::uint8_t> block(frames * reader.format().block_align);
  while (true) {
    auto n = reader.read_frames(block.data(), block.size(), frames);
    if (!n) die(n.error().full_text());
    if (*n == 0) break;
  }
}

// The least a single-threaded export can do: read large blocks, copy each channel's 3-byte samples
// into its own buffer (tiled, one channel at a time over a few hundred frames) and write 32 files.
// No conversion. With `sample` 4 each sample lands in a 4-byte slot, so the files are as large as
// 32-bit exports.
void deinterleave_floor(const std::vector<fs::path>& files, const fs::path& out, std::size_t sample) {
  auto reader = open_reader(files);
  const std::size_t align = reader.format().block_align;
  const std::size_t source_sample = align / kChannels;
  const std::size_t frames = kBlockBytes / align;
  std::vector<std::uint8_t> block(frames * align);
  std::vector<std::vector<std::uint8_t>> buffers(kChannels, std::vector<std::uint8_t>(frames * sample));
  std::vector<std::FILE*> outputs;
  for (std::uint16_t c = 0; c < kChannels; ++c) {
    std::FILE* file = std::fopen((out / ("floor_" + std::to_string(c) + ".wav")).c_str(), "wb");
    if (file == nullptr) die("cannot create floor output");
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::uint8_t header[kWavOutputHeaderBytes] = {};
    std::fwrite(header, 1, sizeof header, file);
    outputs.push_back(file);
  }
  constexpr std::size_t kTile = 256;
  while (true) {
    auto n = reader.read_frames(block.data(), block.size(), frames);
    if (!n) die(n.error().full_text());
    if (*n == 0) break;
    for (std::size_t first = 0; first < *n; first += kTile) {
      const std::size_t count = std::min<std::size_t>(kTile, *n - first);
      for (std::size_t c = 0; c < kChannels; ++c) {
        const std::uint8_t* in = block.data() + first * align + c * source_sample;
        std::uint8_t* dst = buffers[c].data() + first * sample;
        for (std::size_t f = 0; f < count; ++f) std::memcpy(dst + f * sample, in + f * align, 3);
      }
    }
    for (std::size_t c = 0; c < kChannels; ++c) {
      if (std::fwrite(buffers[c].data(), 1, *n * sample, outputs[c]) != *n * sample) die("floor write failed");
    }
  }
  for (auto* file : outputs) std::fclose(file);
}

// What an export writes, for its write limit.
struct OutputShape {
  std::size_t files = 0;
  std::uint64_t data_bytes_per_file = 0;
  std::size_t write_bytes = 0;  // one block of one file, as the export's workers write it
  std::size_t threads = 0;
};

// Writes the shape's files from memory with as many threads as the export has workers, each
// owning some of the files (round robin) and writing one block's part to each of them in turn:
// the export writes the same parts, whichever worker converted them.
void write_limit(const fs::path& out, const OutputShape& shape) {
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < shape.threads; ++t) {
    threads.emplace_back([&out, &shape, t] {
      std::vector<std::uint8_t> block(shape.write_bytes, 0x5a);
      std::vector<int> fds;
      for (std::size_t f = t; f < shape.files; f += shape.threads) {
        const fs::path path = out / ("limit_" + std::to_string(f) + ".wav");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, block.data(), kWavOutputHeaderBytes) != kWavOutputHeaderBytes) {
          die("cannot create " + path.string());
        }
        fds.push_back(fd);
      }
      for (std::uint64_t done = 0; done < shape.data_bytes_per_file; done += shape.write_bytes) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(shape.write_bytes, shape.data_bytes_per_file - done));
        for (int fd : fds) {
          if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("write limit: write failed");
        }
      }
      for (int fd : fds) ::close(fd);
    });
  }
  for (auto& thread : threads) thread.join();
}

// The command harness in this process: calls go in as JSON lines and the answers come back as
// lines, as they do through the harness's standard input and output.
class Harness {
 public:
  Harness()
      : runtime_(std::max(2u, std::thread::hardware_concurrency()), kHarnessBlockingThreads),
        bridge_(state_, runtime_, [this](std::string_view line) { return take(line); }) {}

  ~Harness() { bridge_.finish(); }

  // Sends one call and waits for its answer; exits on an error answer.
  nlohmann::json call(const std::string& command, nlohmann::json args) {
    const std::uint64_t id = ++last_id_;
    bridge_.handle_line(nlohmann::json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
    std::unique_lock<std::mutex> lock(mutex_);
    answered_.wait(lock, [&] { return answer_.has_value(); });
    nlohmann::json line = std::move(*answer_);
    answer_.reset();
    if (line.value("id", std::uint64_t{0}) != id || !line.contains("ok")) die(command + " failed: " + line.dump());
    return line["ok"];
  }

  std::uint64_t progress_records() const { return progress_records_; }

 private:
  bool take(std::string_view text) {
    auto line = nlohmann::json::parse(text);
    std::lock_guard<std::mutex> lock(mutex_);
    if (line.contains("progress")) {
      ++progress_records_;
    } else {
      answer_ = std::move(line);
      answered_.notify_all();
    }
    return true;
  }

  AppState state_;
  Runtime runtime_;
  bridge::CommandHarness bridge_;
  std::uint64_t last_id_ = 0;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<nlohmann::json> answer_;
  std::uint64_t progress_records_ = 0;
};

enum class Path { Job, Command };

struct Case {
  const char* name;
  OutputFormat format;
  bool stereo;
  Path path;
  bool over_files = false;  // the folder holds the files of an export of the same tracks
  std::vector<double> export_s;
  std::vector<double> limit_s;
  std::vector<double> of_limit;    // limit time / export time, per round
  std::vector<double> x_floor;     // floor time / export time, per round
  std::vector<double> x_floor4;    // 4-byte floor time / export time, per round

  bool wide() const { return output_sample_bytes(format) == 4; }
};

std::vector<TrackConfig> track_list(bool stereo) {
  std::vector<TrackConfig> tracks;
  for (std::uint16_t ch = 0; ch < kChannels; ++ch) {
    const TrackMode mode = !stereo ? TrackMode::Mono : (ch % 2 == 0 ? TrackMode::StereoLeft : TrackMode::StereoRight);
    tracks.push_back({ch, "Ch " + std::to_string(ch + 1), mode, true});
  }
  return tracks;
}

nlohmann::json track_updates(bool stereo) {
  nlohmann::json updates = nlohmann::json::array();
  for (const auto& track : track_list(stereo)) {
    updates.push_back({{"index", track.index},
                       {"name", track.name},
                       {"mode", std::string(track_mode_name(track.mode))},
                       {"enabled", track.enabled}});
  }
  return updates;
}

std::string format_argument(OutputFormat format) {
  switch (format) {
    case OutputFormat::Int24: return "int24";
    case OutputFormat::Float32: return "float32";
    case OutputFormat::Int32: return "int32";
  }
  return "int24";
}

void clear_folder(const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
}

double timed(const std::function<void()>& run) {
  const double start = bench::now();
  run();
  return bench::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / "veldrane-export-bench";
  std::uint64_t size_mb = 2200;
  std::uint64_t file_count = 3;
  int rounds = 5;
  bool float_samples = false;
  ExportTuning tuning;
  const bool parsed = bench::parse_options(argc, argv, [&](const std::string& flag, const char* value) {
    if (flag == "--dir") dir = value;
    else if (flag == "--size-mb") size_mb = bench::number(value);
    else if (flag == "--files") file_count = std::max<std::uint64_t>(1, bench::number(value));
    else if (flag == "--rounds") rounds = std::max(1, std::atoi(value));
    else if (flag == "--workers") tuning.worker_threads = bench::number(value);
    else if (flag == "--block-frames") tuning.block_frames = bench::number(value);
    else if (flag == "--samples" && (std::string(value) == "int" || std::string(value) == "float"))
      float_samples = std::string(value) == "float";
    else return false;
    return true;
  });
  if (!parsed) {
    die("options: --dir DIR --size-mb N --files N --rounds N --workers N --block-frames N --samples int|float");
  }
  const std::uint16_t bits = float_samples ? 32 : 24;
  bench::print_load_average("start");
  const std::uint64_t frame_bytes = kChannels * bits / 8;
  const std::uint64_t frames_per_file = size_mb * 1'000'000 / frame_bytes / file_count;
  const auto files = ensure_session(dir, frames_per_file, file_count, float_samples);
  const fs::path out = dir / "out";
  clear_folder(out);

  auto header = parse_wav_header(files[0]);
  if (!header) die(header.error().full_text());
  ExportSource source;
  source.sd1_files = files;
  source.format = *header;
  source.sd1_total_frames = open_reader(files).total_frames();
  const double source_mb = static_cast<double>(source.sd1_total_frames * frame_bytes) / 1e6;
  std::printf("session: %u channels, %u-bit%s, %llu files, %.0f MB, %llu frames\n", kChannels, bits,
              float_samples ? " float" : "",
              static_cast<unsigned long long>(file_count), source_mb,
              static_cast<unsigned long long>(source.sd1_total_frames));

  Harness harness;
  harness.call("load_session", {{"sd1Path", (dir / "sd1").string()}});

  auto run_job = [&](OutputFormat format, bool stereo, std::optional<std::uint64_t> end) {
    source.tracks = track_list(stereo);
    ExportRequest request{out, std::nullopt, end, std::nullopt, format};
    auto result = run_export_job(source, request, {}, tuning);
    if (!result) die(result.error().full_text());
  };
  auto run_command = [&](OutputFormat format) {
    harness.call("export_tracks",
                 {{"outputDir", out.string()}, {"outputFormat", format_argument(format)}, {"onProgress", "channel"}});
  };

  // Memory must not depend on the range: a tenth of the session first, then all of it. Both
  // exports are untimed and bring the files into the page cache.
  run_job(OutputFormat::Int24, false, source.sd1_total_frames / 10);
  const long rss_short = peak_rss_mb();
  clear_folder(out);
  run_job(OutputFormat::Int24, false, std::nullopt);
  const long rss_full = peak_rss_mb();
  clear_folder(out);

  std::vector<Case> cases = {{"job      Int24,   32 mono", OutputFormat::Int24, false, Path::Job},
                             {"job      Int24,   32 mono over", OutputFormat::Int24, false, Path::Job, true},
                             {"job      Float32, 32 mono", OutputFormat::Float32, false, Path::Job},
                             {"job      Int32,   32 mono", OutputFormat::Int32, false, Path::Job},
                             {"job      Int24,   16 stereo", OutputFormat::Int24, true, Path::Job},
                             {"command  Int24,   32 mono", OutputFormat::Int24, false, Path::Command},
                             {"command  Int24,   16 stereo", OutputFormat::Int24, true, Path::Command}};
  auto shape_of = [&](const Case& c) {
    const std::size_t files_out = c.stereo ? kChannels / 2 : kChannels;
    const std::uint64_t file_frame_bytes = (c.stereo ? 2 : 1) * output_sample_bytes(c.format);
    const ExportTuning chosen = effective_tuning(tuning, source.format.block_align, files_out);
    return OutputShape{files_out, source.sd1_total_frames * file_frame_bytes, chosen.block_frames * file_frame_bytes,
                       chosen.worker_threads};
  };
  const OutputShape mono_shape = shape_of(cases[0]);
  std::printf("export threads: %zu, each reading, converting and writing a block at a time; %zu frames per block\n",
              mono_shape.threads, mono_shape.write_bytes / 3);
  std::printf("figures in MB/s of source data (%.0f MB); \"of limit\" = write limit time / export time, "
              "\"x floor\" = floor time / export time\n",
              source_mb);

  std::vector<double> read_s, floor_s, floor4_s;
  for (int round = 1; round <= rounds; ++round) {
    read_s.push_back(timed([&] { plain_read(files); }));
    floor_s.push_back(timed([&] { deinterleave_floor(files, out, 3); }));
    clear_folder(out);
    floor4_s.push_back(timed([&] { deinterleave_floor(files, out, 4); }));
    clear_folder(out);
    std::printf("round %d: plain read %.0f, floor %.0f, 4-byte floor %.0f\n", round, source_mb / read_s.back(),
                source_mb / floor_s.back(), source_mb / floor4_s.back());
    for (auto& c : cases) {
      c.limit_s.push_back(timed([&] { write_limit(out, shape_of(c)); }));
      clear_folder(out);
      if (c.path == Path::Command) harness.call("update_track_config", {{"tracks", track_updates(c.stereo)}});
      if (c.over_files) run_job(c.format, c.stereo, std::nullopt);
      c.export_s.push_back(timed([&] {
        if (c.path == Path::Job) run_job(c.format, c.stereo, std::nullopt);
        else run_command(c.format);
      }));
      clear_folder(out);
      c.of_limit.push_back(c.limit_s.back() / c.export_s.back());
      c.x_floor.push_back(floor_s.back() / c.export_s.back());
      c.x_floor4.push_back(floor4_s.back() / c.export_s.back());
      std::printf("  %-30s write limit %6.0f  export %6.0f  %.2f of limit  %.2f x floor\n", c.name,
                  source_mb / c.limit_s.back(), source_mb / c.export_s.back(), c.of_limit.back(), c.x_floor.back());
      std::fflush(stdout);
    }
  }

  std::printf("\nmedians of %d rounds: plain read %.0f MB/s, floor %.0f MB/s, 4-byte floor %.0f MB/s\n", rounds,
              source_mb / bench::median(read_s), source_mb / bench::median(floor_s),
              source_mb / bench::median(floor4_s));
  std::printf("%-30s %8s %8s   %-22s %-22s\n", "case", "export", "limit", "of write limit", "x floor");
  for (const auto& c : cases) {
    std::printf("%-30s %8.0f %8.0f   %-22s %-22s", c.name, source_mb / bench::median(c.export_s),
                source_mb / bench::median(c.limit_s), bench::ratio_text(c.of_limit).c_str(),
                bench::ratio_text(c.x_floor).c_str());
    if (c.wide()) std::printf(" %s x 4-byte floor", bench::ratio_text(c.x_floor4).c_str());
    std::printf("\n");
  }
  std::printf("(ratios: median of the rounds, then their lowest to highest)\n");
  // 16 stereo files hold the same samples as 32 mono files: the same reading, conversion and bytes.
  for (Path path : {Path::Job, Path::Command}) {
    const Case* mono = nullptr;
    const Case* stereo = nullptr;
    for (const auto& c : cases) {
      if (c.path == path && c.format == OutputFormat::Int24 && !c.over_files) (c.stereo ? stereo : mono) = &c;
    }
    std::vector<double> speedup;
    for (std::size_t r = 0; r < mono->export_s.size(); ++r) speedup.push_back(mono->export_s[r] / stereo->export_s[r]);
    std::printf("%s: 16 stereo files at %s x the speed of 32 mono files\n",
                path == Path::Job ? "run_export_job" : "command harness", bench::ratio_text(speedup).c_str());
  }
  std::printf("command harness: %llu progress records\n",
              static_cast<unsigned long long>(harness.progress_records()));
  std::printf("peak RSS after a tenth of the range %ld MB, after the whole range %ld MB, at the end %ld MB\n",
              rss_short, rss_full, peak_rss_mb());
  bench::print_load_average("end");
  fs::remove_all(out);
  return 0;
}
