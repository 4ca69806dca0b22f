/*
 * Tests run_export_job and its helpers against recordings the fixture writes to a temporary
 * folder. Every sample there is a known function of its channel and frame, so each output file can
 * be rebuilt byte for byte with expected_header and append_expected_sample. Recording describes
 * one or two cards as an ExportSource, and collect_progress runs a job while keeping its progress
 * records. Failures are injected from the progress sink while worker threads read ahead, or
 * through the start_worker hook in ExportTuning. Each of those tests then checks that the output
 * folder is exactly as it was before.
 */
#include <gtest/gtest.h>

// The full-disk case plays the disk by the file size limit, which only POSIX systems have.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>

#include "export_test_support.h"
#include "float_samples.h"
#include "platform/paths.h"
#include "platform/temporary_file.h"
#include "replace_contents.h"
#include "system_text.h"
#include "export/export_job.h"

namespace veldrane {

// Lets gtest print tuning parameters readably in the names and failure messages of parameterized
// cases.
void PrintTo(const ExportTuning& tuning, std::ostream* out) {
  *out << "blocks of " << tuning.block_frames << " frames, " << tuning.worker_threads << " workers";
}
// Formats are printed by their enum's integer value.
void PrintTo(OutputFormat format, std::ostream* out) { *out << "format " << static_cast<int>(format); }

namespace {

using export_test::append_expected_sample;
using export_test::expected_header;
using export_test::folder_listing;
using export_test::read_file;
using fixture::TempDir;

// Builders for TrackConfig. right defaults its name to "R" because a right track serves only as a
// left's partner, and the job takes the left's name.
TrackConfig mono(std::uint64_t index, std::string name, bool enabled = true) {
  return {index, std::move(name), TrackMode::Mono, enabled};
}
TrackConfig left(std::uint64_t index, std::string name, bool enabled = true) {
  return {index, std::move(name), TrackMode::StereoLeft, enabled};
}
TrackConfig right(std::uint64_t index, std::string name = "R", bool enabled = true) {
  return {index, std::move(name), TrackMode::StereoRight, enabled};
}

// A recording of one or two cards written with the fixture; SD2's channels continue SD1's
// numbering, so session-wide channel s always holds sample_value(s, frame).
struct Recording {
  TempDir dir;
  // The source handed to run_export_job; tests fill in its tracks after construction.
  ExportSource source;
  std::filesystem::path out;

  Recording(std::uint16_t channels, std::uint16_t bits, std::vector<std::uint64_t> sd1_frames,
            std::vector<std::uint64_t> sd2_frames = {}) {
    fixture::WavOptions options;
    options.channels = channels;
    options.bits = bits;
    options.frames_per_file = sd1_frames;
    source.sd1_files = fixture::write_session(dir / "sd1", options);
    source.sd1_file_frames = sd1_frames;
    for (auto n : sd1_frames) source.sd1_total_frames += n;
    // SD2 is written only when its frames are given. channel_offset continues the channel
    // numbering, so with 4 channels SD2's first channel holds channel 4's values.
    if (!sd2_frames.empty()) {
      options.frames_per_file = sd2_frames;
      options.channel_offset = channels;
      source.sd2_files = fixture::write_session(dir / "sd2", options);
      source.sd2_file_frames = sd2_frames;
      for (auto n : sd2_frames) source.sd2_total_frames += n;
    }
    source.format.sample_rate = options.sample_rate;
    source.format.channels = channels;
    source.format.bits_per_sample = bits;
    // Block align is channels times sample bytes, for example 4 channels of 16 bits give 8; one
    // refusal test overrides it.
    source.format.block_align = static_cast<std::uint16_t>(channels * bits / 8);
    source.format.format_tag = kFormatPcm;
    out = dir / "out";
    std::filesystem::create_directory(out);
  }

  ExportRequest request(std::optional<std::uint64_t> start, std::optional<std::uint64_t> end,
                        std::optional<std::string> suffix = std::nullopt,
                        OutputFormat format = OutputFormat::Int24) const {
    return {out, start, end, std::move(suffix), format};
  }

  // The whole file expected for `channels` over card frames [first, first + frames).
  std::vector<std::uint8_t> expected_file(const std::vector<std::uint64_t>& channels, std::uint64_t first,
                                          std::uint64_t frames, OutputFormat format) const {
    // Sample values depend on the source width, so each expected value is computed at the card's
    // bits and then converted to the output format.
    const int bits = source.format.bits_per_sample;
    std::vector<std::uint8_t> data;
    // Samples are interleaved frame by frame in the order channels lists them, so for a pair the
    // left comes before the right.
    for (std::uint64_t f = first; f < first + frames; ++f) {
      for (auto s : channels) append_expected_sample(data, fixture::sample_value(s, f, bits), bits, format);
    }
    // The header is built from the data length, so an empty range gives a header with no data.
    auto file = expected_header(static_cast<int>(channels.size()), source.format.sample_rate, format,
                                static_cast<std::uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    return file;
  }
};

// The job's result goes out through the reference, which leaves the records free to be the return
// value.
std::vector<ExportProgress> collect_progress(const Recording& rec, const ExportRequest& request,
                                             Result<ExportResult>& result, const ExportTuning& tuning = {}) {
  std::vector<ExportProgress> records;
  result = run_export_job(rec.source, request, [&](const ExportProgress& p) { records.push_back(p); }, tuning);
  return records;
}

// A left track pairs with the next track in the list, using that track's index whatever its mode
// or enabled flag, and the partner makes no job of its own. With no next track, the left pairs
// with index + 1. A disabled left, its partner, and a right with no left before it make nothing.
TEST(BuildExportJobs, PairsAndSkipsTracksByPosition) {
  struct Case {
    const char* what;
    std::vector<TrackConfig> tracks;
    std::vector<ExportJob> expected;
  };
  const Case cases[] = {
      {"mono, pair, its partner, disabled mono",
       {mono(0, "Kick"), left(1, "OH"), right(2), mono(3, "Off", false)},
       {{"Kick", {0}}, {"OH", {1, 2}}}},
      {"an enabled mono after a left becomes its right channel",
       {left(4, "Keys"), mono(7, "Bass")},
       {{"Keys", {4, 7}}}},
      {"a disabled left and its partner give nothing", {left(0, "OH", false), right(1)}, {}},
      {"a disabled next track is still taken as partner", {left(0, "OH"), mono(1, "x", false), mono(2, "Tom")},
       {{"OH", {0, 1}}, {"Tom", {2}}}},
      {"a left at the list's end pairs with index + 1", {mono(0, "A"), left(5, "Last")}, {{"A", {0}}, {"Last", {5, 6}}}},
      {"an unpaired right gives nothing", {right(0), mono(1, "B")}, {{"B", {1}}}},
      {"no track", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_export_jobs(c.tracks), c.expected) << c.what;
}

// Path separators and NUL become '_' on every system, and ':' only when the native syntax is
// Windows. A suffix joins with '_' unless it is absent or empty, and an empty name leaves only
// ".wav". "../up" stays inside the folder because its slash is replaced. The NUL cases build their
// strings with an explicit length, because a literal would end at the NUL.
TEST(ExportFileName, JoinsSuffixAndKeepsNamesInsideTheFolder) {
  const bool windows = native_path_syntax() == PathSyntax::Windows;
  struct Case {
    std::string name;
    std::optional<std::string> suffix;
    std::string expected;
  };
  const Case cases[] = {
      {"Kick", std::nullopt, "Kick.wav"},
      {"Kick", "", "Kick.wav"},
      {"Kick", "take2", "Kick_take2.wav"},
      {"Lead Vox: ü", "a b", windows ? "Lead Vox_ ü_a b.wav" : "Lead Vox: ü_a b.wav"},
      {"D:up", "C:", windows ? "D_up_C_.wav" : "D:up_C:.wav"},
      {"../up", std::nullopt, ".._up.wav"},
      {"a\\b", "c/d", "a_b_c_d.wav"},
      {std::string("nul\0here", 8), std::string("\0", 1), "nul_here__.wav"},
      {"", std::nullopt, ".wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_name(c.name, c.suffix), c.expected) << c.name;
}

// Every source width into every output format: mono and stereo, on both cards, across file
// boundaries, from a start frame inside the first file to an end past SD1's last frame.
class ExportContent : public ::testing::TestWithParam<std::tuple<int, OutputFormat, ExportTuning>> {};

TEST_P(ExportContent, FilesMatchTheRecordingSampleForSample) {
  const auto [bits, format, tuning] = GetParam();
  // Cards have 4 channels. SD1's three files hold 3,000 + 2,000 + 2,500 = 7,500 frames and SD2's
  // two hold 8,200, so the range 1,234 to 8,000 ends past SD1's last frame but inside SD2.
  Recording rec(4, static_cast<std::uint16_t>(bits), {3000, 2000, 2500}, {4000, 4200});
  // Off and Spare are disabled and right(3) is taken by OH, which leaves four jobs: Kick and OH on
  // SD1, and Bass and Keys (channels 5 and 6) on SD2.
  rec.source.tracks = {mono(0, "Kick"),   mono(1, "Off", false), left(2, "OH"),  right(3),
                       mono(4, "Bass"),   left(5, "Keys"),       right(6),       mono(7, "Spare", false)};
  const std::uint64_t start = 1234, end = 8000;
  Result<ExportResult> result = fail(AppError::io("not run"));
  collect_progress(rec, rec.request(start, end, "t1", format), result, tuning);
  ASSERT_TRUE(result) << result.error().full_text();
  // result->files keeps track order, while folder_listing is sorted by name.
  const std::vector<std::string> files = {"Kick_t1.wav", "OH_t1.wav", "Bass_t1.wav", "Keys_t1.wav"};
  EXPECT_EQ(result->files, files);
  EXPECT_EQ(result->total_files, 4u);
  EXPECT_EQ(folder_listing(rec.out), (std::vector<std::string>{"Bass_t1.wav", "Keys_t1.wav", "Kick_t1.wav",
                                                               "OH_t1.wav"}));
  // SD1 tracks stop at their card's end, 7,500 − 1,234 = 6,266 frames; SD2 tracks get the whole
  // range, 8,000 − 1,234 = 6,766 frames.
  const std::uint64_t sd1_frames = 7500 - start, sd2_frames = end - start;
  EXPECT_EQ(read_file(rec.out / "Kick_t1.wav"), rec.expected_file({0}, start, sd1_frames, format));
  EXPECT_EQ(read_file(rec.out / "OH_t1.wav"), rec.expected_file({2, 3}, start, sd1_frames, format));
  EXPECT_EQ(read_file(rec.out / "Bass_t1.wav"), rec.expected_file({4}, start, sd2_frames, format));
  EXPECT_EQ(read_file(rec.out / "Keys_t1.wav"), rec.expected_file({5, 6}, start, sd2_frames, format));
}

// Builds each case name from its parameters. The format names are indexed by the enum's integer
// value, and a block_frames of 0 marks the default tuning.
std::string content_case_name(const ::testing::TestParamInfo<ExportContent::ParamType>& info) {
  static const char* const kFormats[] = {"Int24", "Float32", "Int32"};
  return "Bits" + std::to_string(std::get<0>(info.param)) + kFormats[static_cast<int>(std::get<1>(info.param))] +
         (std::get<2>(info.param).block_frames == 0 ? "DefaultBlocks" : "SmallBlocks");
}

// 4 widths × 3 formats × 2 tunings make 24 cases. Blocks of 4,096 frames starting at frame 1,234
// cross SD1's file boundaries at 3,000 and 5,000.
INSTANTIATE_TEST_SUITE_P(WidthsFormatsAndBlocks, ExportContent,
                         ::testing::Combine(::testing::Values(8, 16, 24, 32),
                                            ::testing::Values(OutputFormat::Int24, OutputFormat::Float32,
                                                              OutputFormat::Int32),
                                            ::testing::Values(ExportTuning{}, ExportTuning{4096, 3})),
                         content_case_name);

// A float recording, its header said either way, is exported as its own samples: Float32 copies
// every stored bit pattern, NaNs and infinities included; Int24 and Int32 scale by 2^23 and 2^31,
// round to the nearest integer, clip to the format's range and write NaN as 0. A mono track and a
// pair, from a frame inside the first file across into the second, with small blocks too.
class FloatExport : public ::testing::TestWithParam<std::tuple<bool, OutputFormat, ExportTuning>> {};

TEST_P(FloatExport, WritesTheRecordingsOwnSamples) {
  const bool extensible = std::get<0>(GetParam());
  const OutputFormat format = std::get<1>(GetParam());
  const ExportTuning tuning = std::get<2>(GetParam());
  TempDir dir;
  // Three channels of 32-bit float, in files of 4,100 and 4,200 frames. The extensible flag
  // chooses which of the two ways the header declares float.
  fixture::WavOptions options{.channels = 3, .bits = 32, .float_samples = true, .extensible = extensible,
                              .frames_per_file = {4100, 4200}};
  // Each sample is stored as the bit pattern of value_at, so special values reach the file
  // exactly.
  options.sample = [](std::uint64_t channel, std::uint64_t frame) {
    return float_samples::stored(float_samples::value_at(channel, frame));
  };
  ExportSource source;
  source.sd1_files = fixture::write_session(dir / "sd1", options);
  source.sd1_file_frames = options.frames_per_file;
  source.sd1_total_frames = 8300;
  // The format comes from parsing the written header, not from filling it in by hand, so the
  // export sees the float layout as a load would.
  const auto header = parse_wav_header(source.sd1_files[0]);
  ASSERT_TRUE(header) << header.error().full_text();
  source.format = *header;
  source.tracks = {mono(0, "Kick"), left(1, "OH"), right(2)};
  std::filesystem::create_directory(dir / "out");

  const std::uint64_t start = 5;
  // Start frame 5 with no end exports frames 5 to 8,300, which crosses from the first file into
  // the second at frame 4,100.
  const auto result =
      run_export_job(source, {dir / "out", start, std::nullopt, std::nullopt, format}, [](const ExportProgress&) {},
                     tuning);
  ASSERT_TRUE(result) << result.error().full_text();
  const auto expected_file = [&](const std::vector<std::uint64_t>& channels) {
    std::vector<std::uint8_t> data;
    for (std::uint64_t f = start; f < 8300; ++f) {
      for (const auto c : channels) {
        const float x = float_samples::value_at(c, f);
        // Float32 output is compared as stored bit patterns, not as float values, so NaN payloads
        // must come through intact.
        if (format == OutputFormat::Float32) {
          export_test::append_le(data, static_cast<std::uint32_t>(float_samples::stored(x)), 4);
        } else {
          // The integer formats are compared against as_integer at the output width, taking 3 or 4
          // bytes a sample.
          const int bits = format == OutputFormat::Int24 ? 24 : 32;
          export_test::append_le(data, static_cast<std::uint64_t>(float_samples::as_integer(x, bits)), bits / 8);
        }
      }
    }
    auto file =
        expected_header(static_cast<int>(channels.size()), 48000, format, static_cast<std::uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    return file;
  };
  EXPECT_EQ(read_file(dir / "out" / "Kick.wav"), expected_file({0}));
  EXPECT_EQ(read_file(dir / "out" / "OH.wav"), expected_file({1, 2}));
}

std::string float_case_name(const ::testing::TestParamInfo<FloatExport::ParamType>& info) {
  static const char* const kFormats[] = {"Int24", "Float32", "Int32"};
  return std::string(std::get<0>(info.param) ? "Extensible" : "FormatTag3") +
         kFormats[static_cast<int>(std::get<1>(info.param))] +
         (std::get<2>(info.param).block_frames == 0 ? "DefaultBlocks" : "SmallBlocks");
}

// 2 header kinds × 3 formats × 2 tunings make 12 cases.
INSTANTIATE_TEST_SUITE_P(HeadersFormatsAndBlocks, FloatExport,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(OutputFormat::Int24, OutputFormat::Float32,
                                                              OutputFormat::Int32),
                                            ::testing::Values(ExportTuning{}, ExportTuning{4096, 3})),
                         float_case_name);

// The progress rule replayed over reads of 4,096 frames: at most one record per percentage point,
// then "Complete" with the whole range.
std::vector<ExportProgress> reference_progress(std::uint64_t range, std::uint64_t sd1_left,
                                               std::optional<std::uint64_t> sd2_left, std::uint64_t bytes_per_frame,
                                               std::uint64_t tracks) {
  std::vector<ExportProgress> records;
  std::uint64_t done = 0;
  float last = -1.0f;
  // Each step reads up to 4,096 frames from each card. The step counts SD2's frames when SD2
  // exists and read at least as many as SD1; otherwise it counts SD1's.
  while (done < range) {
    const std::uint64_t n = std::min<std::uint64_t>(4096, range - done);
    const std::uint64_t r1 = std::min(n, sd1_left);
    sd1_left -= r1;
    std::uint64_t r2 = 0;
    if (sd2_left) {
      r2 = std::min(n, *sd2_left);
      *sd2_left -= r2;
    }
    const std::uint64_t step = sd2_left && r2 >= r1 ? r2 : r1;
    // A step that reads nothing, once every card is past its data, ends the records early, so a
    // range past the data stops short of 100% before "Complete".
    if (step == 0) break;
    done += step;
    const float percent = static_cast<float>(done) / static_cast<float>(range) * 100.0f;
    // A record comes only when the percentage has moved by a full point since the last one; the
    // first step always records, since last starts at −1.
    if (std::fabs(percent - last) >= 1.0f) {
      // Bytes are the frames done times bytes_per_frame, measured against the whole range's bytes,
      // not against what the card holds.
      records.push_back({"", 0, tracks, done, range, percent, done * bytes_per_frame, range * bytes_per_frame});
      last = percent;
    }
  }
  // "Complete" reports the whole range as written and a track_number equal to the track count,
  // even when the data ended early.
  records.push_back({"Complete", tracks, tracks, range, range, 100.0f, range * bytes_per_frame,
                     range * bytes_per_frame});
  return records;
}

// Each case gives the range and how many frames each card holds from the start frame. For example,
// 1,000 to 400,000 is a range of 399,000 frames, of which SD1 holds only 299,000.
TEST(ExportProgressRecords, FollowTheRuleWhateverTheBlockSize) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> sd2_frames;
    std::optional<std::uint64_t> start, end;
    std::uint64_t range, sd1_left;
    std::optional<std::uint64_t> sd2_left;
  };
  // SD1 holds 300,000 frames in two files.
  const Case cases[] = {
      {"whole recording, one card", {}, std::nullopt, std::nullopt, 300000, 300000, std::nullopt},
      {"range past the data", {}, 1000, 400000, 399000, 299000, std::nullopt},
      {"two cards, SD2 longer", {250000, 100000}, 5, std::nullopt, 349995, 299995, 349995},
      {"a range shorter than a block", {}, 10, 3000, 2990, 299990, std::nullopt},
  };
  for (const auto& c : cases) {
    // 16-bit source: byte counts use 2 bytes per sample and output channel even for Int24 output.
    Recording rec(2, 16, {180000, 120000}, c.sd2_frames);
    // left(0) pairs with right(1), and mono(1) reuses channel 1, giving two jobs and three output
    // channels.
    rec.source.tracks = {left(0, "Pair"), right(1), mono(1, "Solo")};
    const auto expected = reference_progress(c.range, c.sd1_left, c.sd2_left, 2 * 3, 2);
    // The same records are expected with blocks of 4,096 or 8,192 and with any worker count, so
    // the progress steps do not follow the tuning's block size.
    for (const ExportTuning& tuning : {ExportTuning{4096, 1}, ExportTuning{8192, 2}, ExportTuning{}}) {
      // The previous tuning's files are removed, so each run starts on an empty folder.
      for (const auto& entry : std::filesystem::directory_iterator(rec.out)) std::filesystem::remove(entry.path());
      Result<ExportResult> result = fail(AppError::io("not run"));
      const auto records = collect_progress(rec, rec.request(c.start, c.end), result, tuning);
      ASSERT_TRUE(result) << c.what << ": " << result.error().full_text();
      EXPECT_EQ(records, expected) << c.what << " with blocks of " << tuning.block_frames;
    }
  }
}

TEST(ExportJobEdges, EmptyRangesAndNoTracks) {
  Recording rec(2, 24, {5000});
  {
    // mono(0) and left(0) share channel 0, which the job allows.
    rec.source.tracks = {mono(0, "A"), left(0, "B"), right(1)};
    Result<ExportResult> result = fail(AppError::io("not run"));
    // A start of 4,000 after an end of 3,000 is an empty range. Nothing is read, a single
    // "Complete" record carries zeros, and each file is a header with no data.
    const auto records = collect_progress(rec, rec.request(4000, 3000), result);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(records, (std::vector<ExportProgress>{{"Complete", 2, 2, 0, 0, 100.0f, 0, 0}}));
    EXPECT_EQ(read_file(rec.out / "A.wav"), expected_header(1, 48000, OutputFormat::Int24, 0));
    EXPECT_EQ(read_file(rec.out / "B.wav"), expected_header(2, 48000, OutputFormat::Int24, 0));
  }
  {
    // A disabled mono and a lone right make no job, yet the card is still read through. The
    // records come at 81.92% (4,096 of 5,000) and 100%, with zero bytes throughout.
    rec.source.tracks = {mono(0, "A", false), right(1)};
    Result<ExportResult> result = fail(AppError::io("not run"));
    const auto records = collect_progress(rec, rec.request(std::nullopt, std::nullopt), result);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_TRUE(result->files.empty());
    EXPECT_EQ(result->total_files, 0u);
    ASSERT_EQ(records.size(), 3u);  // 4,096 frames, then the last 904, then the final record
    EXPECT_EQ(records.back(), (ExportProgress{"Complete", 0, 0, 5000, 5000, 100.0f, 0, 0}));
  }
}

TEST(ExportJobEdges, StartAtTheEndOfSd1FailsEvenForSd2Tracks) {
  // With two channels per card, channel 2 is SD2's first channel.
  Recording rec(2, 16, {1000}, {3000});
  rec.source.tracks = {mono(2, "OnSd2")};
  // A start equal to SD1's 1,000 frames fails SD1's seek even though the only track reads SD2, and
  // no file is created.
  Result<ExportResult> result = run_export_job(rec.source, rec.request(1000, 2000), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "Export error: SD1 seek to frame 1000 failed: IO error: Frame 1000 is beyond total frames 1000");
  EXPECT_TRUE(folder_listing(rec.out).empty());
}

// Cards of 4 channels: the rows show channels 0 to 3 as Ch 1 to Ch 4, and SD2's as Ch 5 to Ch 8.
// A refusal names the channels as the rows do and says what is wrong with them.
TEST(ExportJobRefusals, NothingIsWrittenForAJobThatCannotBeRight) {
  struct Case {
    const char* what;
    std::vector<TrackConfig> tracks;
    bool two_cards;
    std::string expected;  // empty: the export is made
  };
  // "Split" pairs index 3 with the next track's index 4, the last channel of SD1 with the first of
  // SD2; "Back" pairs 4 with 1, crossing the other way. A left at the list's end asks for index +
  // 1, so left(7) needs Ch 9. The names "a/b" and "a_b" both become a_b.wav.
  const Case cases[] = {
      {"pair across the cards", {mono(0, "Kick"), left(3, "Split"), mono(4, "Next")}, true,
       "Export error: Track 'Split' cannot be exported: stereo channels Ch 4 and Ch 5 are on different cards"},
      {"pair back across the cards", {left(4, "Back"), mono(1, "Snare")}, true,
       "Export error: Track 'Back' cannot be exported: stereo channels Ch 5 and Ch 2 are on different cards"},
      {"list-end pair on SD2's last channel", {mono(0, "Kick"), left(7, "Last")}, true,
       "Export error: Track 'Last' cannot be exported: its right channel Ch 9 is not in the recording"},
      {"pair on the only card's last channel", {left(3, "Edge"), right(4)}, false,
       "Export error: Track 'Edge' cannot be exported: its right channel Ch 5 is not in the recording"},
      {"list-end pair on the only card's last channel", {left(3, "Edge")}, false,
       "Export error: Track 'Edge' cannot be exported: its right channel Ch 5 is not in the recording"},
      {"pair beyond both cards", {left(8, "Ghost")}, true,
       "Export error: Track 'Ghost' cannot be exported: Ch 9 is not in the recording"},
      {"mono beyond both cards", {mono(8, "Ghost")}, true,
       "Export error: Track 'Ghost' cannot be exported: Ch 9 is not in the recording"},
      {"mono on a card that is not there", {mono(4, "Ghost")}, false,
       "Export error: Track 'Ghost' cannot be exported: Ch 5 is not in the recording"},
      {"two names, one file", {mono(0, "a/b"), mono(1, "x"), mono(2, "a_b")}, true,
       "Export error: Tracks 'a/b' and 'a_b' would both be written to a_b.wav"},
      {"pair on the only card", {left(2, "Pair"), right(3)}, false, ""},
      {"pair on SD2, at its end", {left(6, "Pair"), right(7)}, true, ""},
  };
  for (const auto& c : cases) {
    // Each card is one file of 100 frames; only the two_cards cases get SD2.
    Recording rec(4, 16, {100}, c.two_cards ? std::vector<std::uint64_t>{100} : std::vector<std::uint64_t>{});
    rec.source.tracks = c.tracks;
    auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), {});
    if (c.expected.empty()) {
      ASSERT_TRUE(result) << c.what << ": " << result.error().full_text();
      // Only the pair's file is made, since right(3) and right(7) are taken as partners.
      EXPECT_EQ(folder_listing(rec.out), std::vector<std::string>{"Pair.wav"}) << c.what;
      continue;
    }
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().full_text(), c.expected) << c.what;
    EXPECT_TRUE(folder_listing(rec.out).empty()) << c.what;
  }
}

TEST(ExportJobRefusals, NamesTheScanWouldTakeForRecordingFilesStayOutOfFoldersHoldingRecordingFiles) {
  struct Case {
    std::string name;
    std::optional<std::string> suffix;
    std::string file;
    bool taken_for_recording_file = false;
  };
  // The scan counts the stray 12.Wav, whatever the extension's letter case. Each non-refused case
  // puts a non-digit into the name: a suffix, an empty name, a space, a slash turned into '_', an
  // extra extension, or a full-width digit.
  const Case cases[] = {
      {"01", std::nullopt, "01.wav", true},
      {"01", "", "01.wav", true},
      {"3", std::nullopt, "3.wav", true},
      {"00000001", std::nullopt, "00000001.wav", true},
      {"18446744073709551616", std::nullopt, "18446744073709551616.wav", true},  // taken, and its load then fails
      {"01", "take2", "01_take2.wav"},
      {"00000001", "20240101", "00000001_20240101.wav"},
      {"", "1", "_1.wav"},
      {"1.WAV", std::nullopt, "1.WAV.wav"},
      {"0/1", std::nullopt, "0_1.wav"},
      {"\xEF\xBC\x91", std::nullopt, "\xEF\xBC\x91.wav"},  // a full-width 1: the scan takes ASCII digits only
      {" 1", std::nullopt, " 1.wav"},
      {"Kick", std::nullopt, "Kick.wav"},
  };
  struct Folder {
    const char* name;
    bool holds_recording_files;
  };
  // "stray" is no card's folder, but it holds 12.Wav, so it counts as holding recording files;
  // "out" holds none.
  const Folder folders[] = {{"sd1", true}, {"sd2", true}, {"stray", true}, {"out", false}};
  for (const auto& folder : folders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " into " + folder.name);
      Recording rec(2, 16, {100}, {100});
      // A single file the scan takes is enough: the next load would read it.
      std::filesystem::create_directory(rec.dir / "stray");
      std::ofstream(rec.dir / "stray" / "12.Wav") << "x";
      rec.source.tracks = {mono(0, c.name)};
      // The export is pointed at each folder in turn, the card folders included.
      rec.out = rec.dir / folder.name;
      // On refusal the folder must list exactly what it did before, which shows that nothing was
      // written into it.
      const auto before = folder_listing(rec.out);
      auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt, c.suffix), {});
      // Only a taken name exported into one of the three folders holding recording files is
      // refused; every other pairing exports its one file.
      if (c.taken_for_recording_file && folder.holds_recording_files) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full_text(),
                  "Export error: Track '" + c.name +
                      "' cannot be exported into the recording's folder: its file would be read as part of the "
                      "recording");
        EXPECT_EQ(folder_listing(rec.out), before);
      } else {
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_EQ(result->files, std::vector<std::string>{c.file});
      }
    }
  }
}

TEST(ExportJobRefusals, BlockAlignThatIsNotChannelsTimesSampleBytes) {
  // 4 channels of 16 bits need a block align of 8, so 10 must be refused before any file is
  // written, with the expected value named in the message.
  Recording rec(4, 16, {100});
  rec.source.tracks = {mono(0, "Kick")};
  rec.source.format.block_align = 10;
  rec.source.sd1_file_frames.clear();  // held to the load, the files would be refused for their format first
  auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "Export error: Cannot write Kick.wav: the recording's block align 10 differs from 4 channels of 2 bytes");
  EXPECT_TRUE(folder_listing(rec.out).empty());
}

TEST(ExportJobRefusals, DataBeyondWhatAWavFileCanHold) {
  TempDir dir;
  fixture::WavOptions options;
  options.channels = 1;
  options.bits = 8;
  // One file with no frames is then grown by 1.1 billion bytes, each byte a frame of one 8-bit
  // channel.
  options.frames_per_file = {0};
  auto files = fixture::write_session(dir / "sd1", options);
  // A sparse file: 1.1 billion one-byte frames cost no disk space.
  std::filesystem::resize_file(files[0], std::filesystem::file_size(files[0]) + 1'100'000'000);
  ExportSource source;
  source.sd1_files = files;
  source.sd1_total_frames = 1'100'000'000;
  source.format = {0, 0, 48000, 1, 8, 1, kFormatPcm};
  source.tracks = {mono(0, "Long")};
  std::filesystem::create_directory(dir / "out");
  // 4.4 GB of Float32 samples for the whole card.
  ExportRequest request{dir / "out", std::nullopt, std::nullopt, std::nullopt, OutputFormat::Float32};
  // Float32 takes 4 bytes a frame, so 1.1 billion frames make 4,400,000,000 bytes, above the
  // 4,294,967,235 named in the message; the job refuses before writing.
  auto refused = run_export_job(source, request, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "Export error: " + (dir / "out" / "Long.wav").string() +
                                             " would hold 4400000000 bytes of samples, more than a WAV file can "
                                             "hold (4294967235)");
  // A range running past the card counts only the frames the card holds: 1,073,742,000 of them.
  request.start_frame = 26'258'000;
  // 1,100,000,000 − 26,258,000 = 1,073,742,000 frames × 4 bytes = 4,294,968,000 bytes, just over
  // the limit, whereas the requested range alone would count far more.
  request.end_frame = 9'000'000'000;
  refused = run_export_job(source, request, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find(" 4294968000 bytes"), std::string::npos) << refused.error().full_text();
  EXPECT_TRUE(folder_listing(dir / "out").empty());
}

TEST(ExportJobFailure, AnUnreadableFileMidwayLeavesNoFileBehind) {
  // Three files of 20,000 frames give 60,000 frames, which is many blocks of 4,096.
  Recording rec(2, 16, {20000, 20000, 20000});
  rec.source.tracks = {mono(0, "Kick"), mono(1, "Snare")};
  // An old Kick.wav must survive the failure byte for byte.
  std::ofstream(rec.out / "Kick.wav") << "old take";
  bool swapped = false;
  // The sink runs once per record; the swap happens at the first record, and the flag keeps it
  // from repeating.
  auto sink = [&](const ExportProgress&) {
    if (swapped) return;
    // The reader reaches the third file long after the first block's record.
    std::filesystem::remove(rec.source.sd1_files[2]);
    // A directory at the file's path makes the card's third file unreadable, which the test
    // expects to surface as an Io error.
    std::filesystem::create_directory(rec.source.sd1_files[2]);
    swapped = true;
  };
  auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), sink, ExportTuning{4096, 2});
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Io) << result.error().full_text();
  // Neither new track file nor any temporary remains, only the old take.
  EXPECT_EQ(folder_listing(rec.out), std::vector<std::string>{"Kick.wav"});
  const auto old = read_file(rec.out / "Kick.wav");
  EXPECT_EQ(std::string(old.begin(), old.end()), "old take");
}

// Two files of the card fail while the export runs, the later one in a block that a worker may
// well reach first: the export reports the failure a front-to-back copy meets first.
TEST(ExportJobFailure, TheEarliestOfTwoFailuresIsTheOneReported) {
  Recording rec(2, 24, {20000, 20000, 20000});
  rec.source.tracks = {mono(0, "Kick"), mono(1, "Snare")};
  const auto& second = rec.source.sd1_files[1];
  const auto& third = rec.source.sd1_files[2];
  bool changed = false;
  auto sink = [&](const ExportProgress&) {
    if (changed) return;
    // The first record comes before any worker may read the second file's last frames.
    std::filesystem::resize_file(second, 44 + 6000);
    std::filesystem::remove(third);
    std::filesystem::create_directory(third);
    changed = true;
  };
  auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), sink, ExportTuning{4096, 2});
  ASSERT_TRUE(changed);
  ASSERT_FALSE(result);
  // The second file's error wins even if a worker hit the third file first, and the folder is left
  // empty.
  EXPECT_EQ(result.error().full_text(),
            "IO error: File " + second.string() + " has been cut short: it holds 1000 of its 20000 frames");
  EXPECT_TRUE(folder_listing(rec.out).empty());
}

// The system refuses to start one of the worker threads, the first, one in the middle or the
// last: the export ends with the system's reason instead of waiting for a worker that never
// runs, every worker it did start has ended when it returns, and the folder is as it was.
TEST(ExportJobFailure, AWorkerThreadThatCannotStartEndsTheExport) {
  const std::system_error refusal(std::make_error_code(std::errc::resource_unavailable_try_again));
  // Workers are asked for in order, and the refused one is the first, the second or the fourth of
  // four.
  for (const std::size_t refused : {0, 1, 3}) {
    // Far more blocks than the workers may run ahead of the progress reported.
    Recording rec(4, 16, {60000, 60000});
    rec.source.tracks = {mono(0, "Kick"), mono(1, "Snare"), mono(2, "Hat"), mono(3, "Vox")};
    std::ofstream(rec.out / "Kick.wav") << "old take";
    std::size_t asked = 0;
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> ended{0};
    ExportTuning tuning{4096, 4};
    // The hook replaces thread creation: it throws for the refused worker and otherwise starts a
    // jthread that counts once its work has returned.
    tuning.start_worker = [&](std::function<void()> work) {
      if (asked++ == refused) throw refusal;
      ++started;
      return std::jthread([&ended, work = std::move(work)] {
        work();
        ++ended;
      });
    };
    std::vector<ExportProgress> records;
    auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt),
                                 [&](const ExportProgress& p) { records.push_back(p); }, tuning);
    ASSERT_FALSE(result) << "worker " << refused;
    // The system_error's own text follows the fixed prefix.
    EXPECT_EQ(result.error().full_text(), "Export error: Failed to start export worker: " + std::string(refusal.what()))
        << "worker " << refused;
    // Workers after the refused one are never asked for, so started equals the refused index.
    EXPECT_EQ(started.load(), refused);
    // ended is counted after work() returns, so equal counts mean run_export_job waited for every
    // started worker before returning.
    EXPECT_EQ(ended.load(), started.load()) << "worker " << refused << ": a started worker still runs";
    // No progress is sent when the workers could not all start.
    EXPECT_TRUE(records.empty()) << "worker " << refused;
    EXPECT_EQ(folder_listing(rec.out), std::vector<std::string>{"Kick.wav"}) << "worker " << refused;
    const auto old = read_file(rec.out / "Kick.wav");
    EXPECT_EQ(std::string(old.begin(), old.end()), "old take") << "worker " << refused;
  }
}

// The progress sink throws (a record it cannot build for want of memory, say), at the first record
// or at a later one, while the workers are far ahead of it: the exception ends the export, every
// worker has ended when it comes out, and the folder is as it was.
TEST(ExportJobFailure, ASinkThatThrowsEndsTheExport) {
  // The sink throws at the first record or at the sixth.
  for (const std::size_t throwing_record : {0, 5}) {
    Recording rec(4, 16, {60000, 60000});
    rec.source.tracks = {mono(0, "Kick"), mono(1, "Snare"), mono(2, "Hat"), mono(3, "Vox")};
    std::ofstream(rec.out / "Kick.wav") << "old take";
    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> ended{0};
    ExportTuning tuning{4096, 4};
    tuning.start_worker = [&](std::function<void()> work) {
      ++started;
      return std::jthread([&ended, work = std::move(work)] {
        work();
        ++ended;
      });
    };
    std::size_t records = 0;
    auto sink = [&](const ExportProgress&) {
      if (records++ == throwing_record) throw std::bad_alloc();
    };
    // Here the exception leaves run_export_job itself, unlike export_tracks, which answers with a
    // Validation error.
    EXPECT_THROW(run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), sink, tuning), std::bad_alloc)
        << "record " << throwing_record;
    // The sink is not called again after it throws.
    EXPECT_EQ(records, throwing_record + 1);
    // All four workers were started even when the sink throws at the very first record.
    EXPECT_EQ(started.load(), 4u) << "record " << throwing_record;
    EXPECT_EQ(ended.load(), started.load()) << "record " << throwing_record << ": a started worker still runs";
    EXPECT_EQ(folder_listing(rec.out), std::vector<std::string>{"Kick.wav"}) << "record " << throwing_record;
    const auto old = read_file(rec.out / "Kick.wav");
    EXPECT_EQ(std::string(old.begin(), old.end()), "old take") << "record " << throwing_record;
  }
}

// A source file cut short or replaced after the load or while the export runs: without a check
// the tracks silently lose their end, or every later frame is shifted (noise) or decoded with the
// wrong layout. The export fails with an Io error naming the file and leaves nothing new.
struct SourceChange {
  const char* name;
  // True makes the change from the sink at the first record; false makes it before the export
  // starts.
  bool during_export;
  std::function<void(const std::filesystem::path& file)> change;
  std::string error;  // after "IO error: File {path}"
};

class ExportSourceChangeTest : public ::testing::TestWithParam<SourceChange> {};

TEST_P(ExportSourceChangeTest, FailsNamingTheFileAndLeavesNothingNew) {
  Recording rec(2, 24, {20000, 20000, 20000});
  rec.source.tracks = {mono(0, "Kick"), mono(1, "Snare")};
  std::ofstream(rec.out / "Kick.wav") << "old take";
  const auto& file = rec.source.sd1_files[2];
  bool changed = false;
  auto sink = [&](const ExportProgress&) {
    if (changed || !GetParam().during_export) return;
    GetParam().change(file);  // the reader reaches the third file long after the first record
    changed = true;
  };
  if (!GetParam().during_export) GetParam().change(file);
  auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), sink, ExportTuning{4096, 2});
  ASSERT_FALSE(result);
  // The message names the changed third file and ends with the case's own text.
  EXPECT_EQ(result.error().full_text(), "IO error: File " + file.string() + GetParam().error);
  EXPECT_EQ(folder_listing(rec.out), std::vector<std::string>{"Kick.wav"});
  const auto old = read_file(rec.out / "Kick.wav");
  EXPECT_EQ(std::string(old.begin(), old.end()), "old take");
}

// Keeps the first 44 + bytes bytes. With 6-byte frames, 6,000 bytes hold 1,000 frames, and 6,004
// ends 4 bytes into frame 1,000, which still counts as 1,000 whole frames.
void cut(const std::filesystem::path& file, std::uint64_t bytes) { std::filesystem::resize_file(file, 44 + bytes); }

void replace_with_16_bits(const std::filesystem::path& file) {
  TempDir other;
  fixture::WavOptions options;
  options.channels = 3;  // 16-bit samples of three channels: a frame of 6 bytes, as the 24-bit pair's
  options.bits = 16;
  options.frames_per_file = {20000};
  const auto written = fixture::write_session(other.path(), options);
  // replace_contents puts the other recording's bytes at this file's path, so the data length
  // stays the same while the format differs.
  replace_contents(written[0], file);
}

// Both cuts, 6,000 or 6,004 data bytes, leave the same 1,000 whole frames of the file's 20,000.
const std::string kCutShort = " has been cut short: it holds 1000 of its 20000 frames";
const std::string kChanged = " has changed: its format is no longer the recording's";

// Five cases: a cut before the export and one during it, a cut inside a frame, and a 16-bit
// replacement before and during; each case is named from its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportSourceChangeTest,
    ::testing::Values(SourceChange{"CutAtAFrameBeforeTheExport", false, [](const auto& f) { cut(f, 6000); }, kCutShort},
                      SourceChange{"CutAtAFrameDuringTheExport", true, [](const auto& f) { cut(f, 6000); }, kCutShort},
                      SourceChange{"CutInsideAFrameDuringTheExport", true, [](const auto& f) { cut(f, 6004); },
                                   kCutShort},
                      SourceChange{"ReplacedBy16BitsBeforeTheExport", false, replace_with_16_bits, kChanged},
                      SourceChange{"ReplacedBy16BitsDuringTheExport", true, replace_with_16_bits, kChanged}),
    [](const auto& info) { return std::string(info.param.name); });

// What a system answers when a rename meets a folder at the file's name: each has its own word.
std::vector<std::string> folder_in_the_way_reasons() {
  // Systems word this failure differently, so a rename failure matches if its reason is any one of
  // these.
  if (system_text::on_windows()) {
    return {AppError::io_os(EISDIR).message(), system_text::windows_code(5), system_text::windows_code(183)};
  }
  return {AppError::io_os(EISDIR).message(), AppError::io_os(ENOTEMPTY).message()};
}

// The final rename is the last step that can fail; its message says so.
TEST(ExportJobFailure, AFailedFinalRenameSaysSo) {
  Recording rec(2, 16, {5000});
  rec.source.tracks = {mono(0, "Kick")};
  bool blocked = false;
  auto sink = [&](const ExportProgress&) {
    if (blocked) return;
    // A folder with a file inside, created at Kick.wav after the export has started, blocks the
    // finished temporary's rename onto that name.
    std::filesystem::create_directories(rec.out / "Kick.wav" / "inside");
    blocked = true;
  };
  auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), sink);
  ASSERT_FALSE(result);
  const std::string said = result.error().full_text();
  const std::string prefix = "Export error: Failed to rename the finished file to " + (rec.out / "Kick.wav").string() + ": ";
  const auto reasons = folder_in_the_way_reasons();
  // The message must be the prefix followed by exactly one of the accepted reasons.
  EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [&](const auto& reason) { return said == prefix + reason; }))
      << said;
  // Only the blocking folder remains: the finished temporary is gone after the failed rename.
  EXPECT_EQ(folder_listing(rec.out), std::vector<std::string>{"Kick.wav"});
}

// A rename that fails ends the commit: the files renamed before it hold their new takes, the
// others keep their old files, no temporary stays, and the error names the files already replaced.
// When the first rename fails nothing has changed, and the error is the rename's own.
struct FailedCommit {
  const char* name;
  std::vector<std::string> old_takes;  // tracks whose file was there before the export
  std::string blocked;                 // the track whose name a folder takes during the export
  std::vector<std::string> replaced;   // the tracks renamed before it, in order
};

// Names each commit case by its name in gtest's output.
void PrintTo(const FailedCommit& commit, std::ostream* out) { *out << commit.name; }

class ExportCommitTest : public ::testing::TestWithParam<FailedCommit> {};

TEST_P(ExportCommitTest, KeepsTheFilesRenamedBeforeTheFailureAndSaysWhich) {
  const FailedCommit& c = GetParam();
  // Three mono tracks on channels 0 to 2, renamed in the track order Kick, Snare, Vox.
  Recording rec(3, 16, {5000});
  const std::vector<std::string> tracks{"Kick", "Snare", "Vox"};
  rec.source.tracks = {mono(0, tracks[0]), mono(1, tracks[1]), mono(2, tracks[2])};
  for (const auto& track : c.old_takes) std::ofstream(rec.out / (track + ".wav")) << "old " << track;
  bool blocked = false;
  auto sink = [&](const ExportProgress&) {
    if (blocked) return;
    std::filesystem::create_directories(rec.out / (c.blocked + ".wav") / "inside");
    blocked = true;
  };
  auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), sink);
  ASSERT_FALSE(result);

  const std::string said = result.error().full_text();
  const std::string prefix =
      "Export error: Failed to rename the finished file to " + (rec.out / (c.blocked + ".wav")).string() + ": ";
  std::string ending;
  // With Kick and Snare replaced, the ending reads ". Already replaced: Kick.wav, Snare.wav; the
  // other files were not changed"; with nothing replaced it is empty.
  for (const auto& track : c.replaced) ending += (ending.empty() ? ". Already replaced: " : ", ") + track + ".wav";
  if (!ending.empty()) ending += "; the other files were not changed";
  const auto reasons = folder_in_the_way_reasons();
  EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                          [&](const auto& reason) { return said == prefix + reason + ending; }))
      << said;

  // The blocked name always remains, as the folder.
  std::vector<std::string> expected{c.blocked + ".wav"};
  for (std::size_t channel = 0; channel < tracks.size(); ++channel) {
    const std::string& track = tracks[channel];
    const std::string file = track + ".wav";
    const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), track) != c.replaced.end();
    const bool old = std::find(c.old_takes.begin(), c.old_takes.end(), track) != c.old_takes.end();
    if (replaced) {
      // A replaced track holds its full new take, all 5,000 frames of its channel.
      EXPECT_EQ(read_file(rec.out / file), rec.expected_file({channel}, 0, 5000, OutputFormat::Int24)) << file;
    } else if (old && track != c.blocked) {
      const auto now = read_file(rec.out / file);
      EXPECT_EQ(std::string(now.begin(), now.end()), "old " + track) << file;
    }
    // The blocked track is skipped here because its name is already listed as the folder.
    if ((replaced || old) && track != c.blocked) expected.push_back(file);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_listing(rec.out), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportCommitTest,
    ::testing::Values(FailedCommit{"SecondBlockedFirstReplaced", {"Kick"}, "Snare", {"Kick"}},
                      FailedCommit{"LastBlockedTwoReplaced", {"Kick", "Snare"}, "Vox", {"Kick", "Snare"}},
                      FailedCommit{"LastBlockedTwoNewNames", {}, "Vox", {"Kick", "Snare"}},
                      FailedCommit{"FirstBlockedNothingReplaced", {"Snare", "Vox"}, "Kick", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What killed exports left in the output folder goes before the export writes; a file that a
// running export holds stays.
TEST(ExportJobSuccess, RemovesTheLeftoversOfDeadExportsFirst) {
  Recording rec(2, 16, {3000});
  rec.source.tracks = {mono(0, "Kick")};
  std::ofstream(rec.out / ".veldrane-00c0ffee00c0ffee.part") << "a killed export's track";
  // create_temporary_beside makes a temporary that running holds for the whole test, standing for
  // an export still in progress; it must stay.
  auto running = create_temporary_beside(rec.out / "Snare.wav");
  ASSERT_TRUE(running);
  const std::string running_name = running->path.filename().string();
  auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), {});
  ASSERT_TRUE(result) << result.error().full_text();
  // Only Kick.wav and the running export's temporary remain; the killed export's .part file is
  // gone.
  std::vector<std::string> expected{"Kick.wav", running_name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_listing(rec.out), expected);
}

#ifndef _WIN32
// A full disk, played by the file size limit: the first write past it fails with EFBIG.
TEST(ExportJobFailure, AFullDiskMidwayLeavesNoFileBehind) {
  // Threadsafe death tests run the child by re-executing the test binary, which suits a test whose
  // export starts worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Recording rec(2, 16, {60000, 60000});
  // Kick reads channel 0 and Pair reads 0 and 1. Int32 output makes Kick 60,000 × 2 files × 4
  // bytes = 480,000 bytes, past the 200,000-byte limit.
  rec.source.tracks = {mono(0, "Kick"), left(0, "Pair"), right(1)};
  std::ofstream(rec.out / "Pair.wav") << "old take";
  auto run_limited = [&]() -> int {
    // Ignoring SIGXFSZ turns a write past the limit into a failure with EFBIG instead of a signal
    // that would end the child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200000, 200000};
    // Each nonzero code names the check that failed, since the child can report only through its
    // exit status.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt, std::nullopt,
                                                         OutputFormat::Int32),
                                 {}, ExportTuning{4096, 2});
    if (result) return 11;
    if (result.error().full_text() != "Export error: Write error: " + AppError::io_os(EFBIG).message()) return 12;
    if (folder_listing(rec.out) != std::vector<std::string>{"Pair.wav"}) return 13;
    // "old take" is 8 bytes, so a size of 8 shows that Pair.wav was not touched.
    if (read_file(rec.out / "Pair.wav").size() != 8) return 14;
    return 0;
  };
  EXPECT_EXIT(
      {
        const int code = run_limited();
        std::filesystem::remove_all(rec.dir.path());
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

TEST(ExportJobSuccess, ReplacesExistingFilesAndSanitizesNames) {
  Recording rec(2, 24, {3000});
  // "Over/Head" is written as Over_Head.wav.
  rec.source.tracks = {mono(0, "Kick"), mono(1, "Over/Head")};
  // The old Kick.wav must be replaced by the new take.
  std::ofstream(rec.out / "Kick.wav") << "old take";
  auto result = run_export_job(rec.source, rec.request(std::nullopt, std::nullopt), {});
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(result->files, (std::vector<std::string>{"Kick.wav", "Over_Head.wav"}));
  EXPECT_EQ(folder_listing(rec.out), (std::vector<std::string>{"Kick.wav", "Over_Head.wav"}));
  EXPECT_EQ(read_file(rec.out / "Kick.wav"), rec.expected_file({0}, 0, 3000, OutputFormat::Int24));
}

TEST(ExportRecordsJson, KeysInOrderAndSinglePrecisionPercent) {
  // Keys appear in declaration order, and percent is printed at float precision, so 100/3 comes
  // out as 33.333332.
  EXPECT_EQ(to_json(ExportProgress{"", 0, 3, 4096, 12288, 100.0f / 3.0f, 24576, 73728}),
            "{\"current_track\":\"\",\"track_number\":0,\"total_tracks\":3,\"frames_written\":4096,"
            "\"total_frames\":12288,\"percent\":33.333332,\"bytes_written\":24576,\"total_bytes\":73728}");
  EXPECT_EQ(to_json(ExportResult{{"Kick.wav", "OH.wav"}, 2}), "{\"files\":[\"Kick.wav\",\"OH.wav\"],\"total_files\":2}");
  // An empty result still carries both keys.
  EXPECT_EQ(to_json(ExportResult{}), "{\"files\":[],\"total_files\":0}");
}

}  // namespace
}  // namespace veldrane
