/*
 * Tests a reader that joins a recording split over several WAV files into one frame stream
 * addressed by a global frame index. Each test writes a fixture session into a temporary
 * directory, opens a MultiFileReader on its paths, then seeks and reads. The delivered bytes are
 * compared with those the fixture encodes for each channel and frame. Some tests change files
 * under an open reader; others hand open() mismatched, broken, missing or non-regular files. For
 * each of these, the exact error text is checked.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "replace_contents.h"
#include "system_text.h"

#include "session_fixture.h"
#include "wav/reader/multi_file_reader.h"
#include "wav_bytes.h"

namespace veldrane {
namespace {

using fixture::TempDir;
using fixture::WavOptions;

// Builds fixture options with one frame count per file. The defaults of 2 channels at 24 bits give
// a 6-byte frame, which the tests below hard-code as "* 6".
WavOptions options(std::vector<std::uint64_t> frames, std::uint16_t channels = 2, std::uint16_t bits = 24) {
  WavOptions o;
  o.channels = channels;
  o.bits = bits;
  o.frames_per_file = std::move(frames);
  return o;
}

// The stored bytes of frames [first, first + count) of a fixture card.
std::vector<std::uint8_t> expected_frames(const WavOptions& o, std::uint64_t first, std::uint64_t count) {
  std::vector<std::uint8_t> out;
  // Frames are interleaved as in a WAV data chunk: each frame holds every channel's sample in
  // channel order. For example, first 2 and count 1 with 2 channels gives sample (0,2) and then
  // sample (1,2).
  for (std::uint64_t f = first; f < first + count; ++f) {
    for (std::uint16_t c = 0; c < o.channels; ++c) {
      const auto sample = fixture::encode_sample(fixture::sample_value(c, f, o.bits), o.bits);
      out.insert(out.end(), sample.begin(), sample.end());
    }
  }
  return out;
}

// Moves the reader out of the result. An open error becomes a runtime_error carrying its text, so
// the test stops with that message.
MultiFileReader open_reader(const std::vector<std::filesystem::path>& files) {
  auto reader = MultiFileReader::open(files);
  if (!reader) throw std::runtime_error(reader.error().full_text());
  return std::move(*reader);
}

// Sizes the buffer for exactly count frames, then shrinks it to the frames delivered, so a short
// read gives a shorter vector. For example, 600 frames asked at 1200 of 1500 return 300 frames, or
// 1800 bytes. When got is given, it receives the frame count.
std::vector<std::uint8_t> read(MultiFileReader& reader, std::uint64_t count, std::uint64_t* got = nullptr) {
  std::vector<std::uint8_t> buffer(count * reader.format().block_align);
  const auto n = reader.read_frames(buffer.data(), buffer.size(), count);
  if (!n) throw std::runtime_error(n.error().full_text());
  buffer.resize(*n * reader.format().block_align);
  if (got) *got = *n;
  return buffer;
}

// An empty file still counts as an entry. The total is the sum 1000 + 0 + 500, and block_align 6
// comes from 2 channels of 3 bytes.
TEST(MultiFileReader, DescribesItsFiles) {
  TempDir dir;
  const auto o = options({1000, 0, 500});
  const auto reader = open_reader(fixture::write_session(dir.path(), o));
  EXPECT_EQ(reader.total_frames(), 1500u);
  EXPECT_EQ(reader.format().block_align, 6);
  ASSERT_EQ(reader.entries().size(), 3u);
  EXPECT_EQ(reader.entries()[0].frames, 1000u);
  EXPECT_EQ(reader.entries()[1].frames, 0u);
  EXPECT_EQ(reader.entries()[2].frames, 500u);
}

TEST(MultiFileReader, SeeksAndReadsAcrossFiles) {
  struct Case {
    std::string name;
    std::vector<std::uint64_t> files;
    std::uint64_t seek;
    std::uint64_t count;
    std::uint64_t delivered;
  };
  // Each case seeks, reads count frames, and expects delivered frames back. For example, 1200 +
  // 600 runs past 1500, so only 300 come. The first case takes frame 999 of file one, then frames
  // 0 and 1 of file two.
  const std::vector<Case> cases = {
      {"read across the file boundary", {1000, 500}, 999, 3, 3},
      {"seek to the second file's first frame", {1000, 500}, 1000, 4, 4},
      {"read past the end stops there", {1000, 500}, 1200, 600, 300},
      {"empty middle file passed over by read", {1000, 0, 500}, 998, 5, 5},
      {"empty middle file passed over by seek", {1000, 0, 500}, 1001, 5, 5},
      {"empty first file", {0, 10, 10}, 0, 20, 20},
      {"last frame", {10, 10}, 19, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto o = options(c.files);
    auto reader = open_reader(fixture::write_session(dir.path(), o));
    ASSERT_TRUE(reader.seek(c.seek));
    std::uint64_t got = 0;
    const auto bytes = read(reader, c.count, &got);
    EXPECT_EQ(got, c.delivered);
    // Expected bytes are built from global frame indices, so a reader that restarted, skipped or
    // repeated frames at a file boundary would fail here.
    EXPECT_EQ(bytes, expected_frames(o, c.seek, c.delivered));
  }
}

// Readers that each take every few blocks of a stream seek forward, back and across files in
// turn; every read delivers the frames of its seek.
TEST(MultiFileReader, SeeksInAnyOrderWithinAndAcrossFiles) {
  TempDir dir;
  const auto o = options({1000, 500, 700});
  auto reader = open_reader(fixture::write_session(dir.path(), o));
  // The stream holds 2200 frames. From 990 a read takes 10 frames of file one and 140 of file two,
  // and from 2100 only 100 remain.
  const std::uint64_t seeks[] = {0, 600, 20, 990, 1495, 10, 2100, 1200, 0};
  for (std::uint64_t frame : seeks) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(reader.seek(frame));
    std::uint64_t got = 0;
    const auto bytes = read(reader, 150, &got);
    // Delivery is capped by what lies after the seek, min(150, 2200 - frame).
    EXPECT_EQ(got, std::min<std::uint64_t>(150, 2200 - frame));
    EXPECT_EQ(bytes, expected_frames(o, frame, got));
  }
}

TEST(MultiFileReader, WholeStreamInEveryBlockSize) {
  TempDir dir;
  // Files above the 1 MiB read buffer, so large blocks skip it and small ones go through it.
  const auto o = options({200000, 7, 150001}, 3, 16);
  const auto files = fixture::write_session(dir.path(), o);
  const auto all = expected_frames(o, 0, 350008);
  // Each pattern repeats until the stream ends; mixed sizes switch between the two paths.
  const std::vector<std::vector<std::uint64_t>> patterns = {
      {1}, {4096}, {99999}, {200000}, {400000}, {1, 20000, 3, 250000}, {70000, 5}};
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(testing::PrintToString(pattern));
    auto reader = open_reader(files);
    std::vector<std::uint8_t> stream;
    // Cycles through the pattern's block sizes until a read delivers fewer frames than asked,
    // which only happens at the end of the stream. The empty 7-frame file then sits inside some
    // block.
    for (std::size_t turn = 0;; ++turn) {
      const std::uint64_t block = pattern[turn % pattern.size()];
      std::uint64_t got = 0;
      const auto bytes = read(reader, block, &got);
      stream.insert(stream.end(), bytes.begin(), bytes.end());
      if (got < block) break;
    }
    ASSERT_EQ(stream.size(), all.size());
    // The concatenated reads must equal the fixture's whole stream, and once exhausted, a further
    // read yields nothing.
    EXPECT_TRUE(stream == all);
    EXPECT_TRUE(read(reader, 10).empty());
  }
}

TEST(MultiFileReader, NewReaderStandsAtFrameZero) {
  TempDir dir;
  const auto o = options({10, 10});
  auto reader = open_reader(fixture::write_session(dir.path(), o));
  // With no seek, the first read starts at frame 0 of the first file.
  EXPECT_EQ(read(reader, 3), expected_frames(o, 0, 3));
}

TEST(MultiFileReader, ExhaustedUntilTheNextSeek) {
  TempDir dir;
  const auto o = options({10, 10});
  auto reader = open_reader(fixture::write_session(dir.path(), o));
  ASSERT_TRUE(reader.seek(15));
  // From frame 15 only 5 frames, or 30 bytes, remain. The next read then gets none until a seek
  // moves the position back.
  EXPECT_EQ(read(reader, 10).size(), 5u * 6);
  EXPECT_TRUE(read(reader, 10).empty());
  ASSERT_TRUE(reader.seek(2));
  EXPECT_EQ(read(reader, 2), expected_frames(o, 2, 2));
}

TEST(MultiFileReader, SeekBeyondTheEnd) {
  TempDir dir;
  auto reader = open_reader(fixture::write_session(dir.path(), options({1000, 500})));
  // 1500 equals the total and is already refused, so valid seeks run from 0 to total - 1. ~0ull
  // checks the largest index.
  for (std::uint64_t frame : {1500ull, 1501ull, ~0ull}) {
    const auto result = reader.seek(frame);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(),
              "IO error: Frame " + std::to_string(frame) + " is beyond total frames 1500");
  }
}

TEST(MultiFileReader, TrailingPartialFrameNeverDelivered) {
  TempDir dir;
  auto o = options({10, 10});
  o.bytes_after_data = std::vector<std::uint8_t>(10, 0xEE);
  auto reader = open_reader(fixture::write_session(dir.path(), o));
  // The fixture counts the 10 tail bytes in the data chunk: 10 frames of 6 bytes plus 10 gives 70.
  EXPECT_EQ(reader.entries()[0].header.data_len, 70u);
  EXPECT_EQ(reader.total_frames(), 22u);  // the 10 extra bytes hold one more whole frame of 6 bytes
  ASSERT_TRUE(reader.seek(9));
  const auto bytes = read(reader, 3);
  ASSERT_EQ(bytes.size(), 18u);
  // Frame 10 of the first file is the tail's whole frame; the 4 bytes after it never appear.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 6), expected_frames(o, 9, 1));
  // The stream's frame 10 is the first 6 tail bytes, all 0xEE.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 6, bytes.begin() + 12), std::vector<std::uint8_t>(6, 0xEE));
  // The fixture numbers frames without the tail, so its frame 10 opens the second file even though
  // that is stream frame 11 here.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.end()), expected_frames(o, 10, 1));
}

TEST(MultiFileReader, BufferTooSmallFailsBeforeReading) {
  TempDir dir;
  const auto files = fixture::write_session(dir.path(), options({10, 10}));
  auto reader = open_reader(files);
  // With the second file gone, any read that reached it would fail with an IO error. The buffer
  // errors below therefore show that the size check comes before any file access.
  std::filesystem::remove_all(dir.path() / "00000002.WAV");
  ASSERT_TRUE(reader.seek(8));
  // 23 bytes, one short of the 24 that 4 frames need.
  std::vector<std::uint8_t> buffer(4 * 6 - 1);
  const auto short_buffer = reader.read_frames(buffer.data(), buffer.size(), 4);
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error().full_text(), "IO error: Buffer too small for requested frames");
  // Half of ~0ull frames times 6 bytes exceeds 64 bits. The request is still refused as too small
  // rather than wrapping to a small product.
  const auto overflowing = reader.read_frames(buffer.data(), buffer.size(), ~0ull / 2);
  ASSERT_FALSE(overflowing);
  EXPECT_EQ(overflowing.error().full_text(), "IO error: Buffer too small for requested frames");
  // Nothing was consumed: the stream still stands at frame 8.
  std::vector<std::uint8_t> two(2 * 6);
  // Frames 8 and 9 lie in the first file, which still exists, so this read succeeds.
  const auto n = reader.read_frames(two.data(), two.size(), 2);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(two, expected_frames(options({10, 10}), 8, 2));
}

TEST(MultiFileReader, FileVanishingAfterOpenIsAnIoError) {
  TempDir dir;
  const auto files = fixture::write_session(dir.path(), options({10, 10}));
  auto reader = open_reader(files);
  std::filesystem::remove(files[1]);
  std::vector<std::uint8_t> buffer(20 * 6);
  // Frames 0 to 9 are still readable, yet the whole read fails and no partial count comes back.
  const auto n = reader.read_frames(buffer.data(), buffer.size(), 20);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().full_text(), "IO error: " + system_text::missing());
  // The seek fails as well, since frame 12 lies in the removed file.
  const auto seek = reader.seek(12);
  ASSERT_FALSE(seek);
  EXPECT_EQ(seek.error().full_text(), "IO error: " + system_text::missing());
}

// A file cut short or replaced under a reader never yields a partial or shifted frame: the read
// fails with an Io error naming the file.
struct ChangeCase {
  const char* name;
  // Alters the session's files after the reader has opened them.
  std::function<void(const std::vector<std::filesystem::path>& files)> change;
  const char* error;  // after the file's path
};

class ReaderFileChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ReaderFileChangeTest, FailsTheReadNamingTheFile) {
  TempDir dir;
  const auto o = options({10, 10});
  const auto files = fixture::write_session(dir.path(), o);
  auto reader = open_reader(files);
  GetParam().change(files);
  std::vector<std::uint8_t> buffer(20 * 6);
  auto n = reader.read_frames(buffer.data(), buffer.size(), 20);
  if (n) {  // a change to the second file shows when the reader moves on to it
    EXPECT_EQ(*n, 10u);
    n = reader.read_frames(buffer.data(), buffer.size(), 20);
  }
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind(), AppError::Kind::Io);
  // Cases whose name starts with 'S' change the second file and the others change the first; the
  // message must name that path.
  EXPECT_EQ(n.error().full_text(), "IO error: File " + (GetParam().name[0] == 'S' ? files[1] : files[0]).string() +
                                       GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFileChangeTest,
    ::testing::Values(
        ChangeCase{"FirstCutAtAFrame", [](const auto& f) { std::filesystem::resize_file(f[0], 44 + 4 * 6); },
                   " has been cut short: it holds 4 of its 10 frames"},
        ChangeCase{"FirstCutInsideAFrame", [](const auto& f) { std::filesystem::resize_file(f[0], 44 + 4 * 6 + 5); },
                   " has been cut short: it holds 4 of its 10 frames"},
        ChangeCase{"SecondCut", [](const auto& f) { std::filesystem::resize_file(f[1], 44 + 7 * 6 + 1); },
                   " has been cut short: it holds 7 of its 10 frames"},
        ChangeCase{"SecondReplacedBy16Bits",
                   [](const auto& f) {
                     TempDir other;
                     // A 16-bit stereo file has a 4-byte frame. Its contents are copied over the
                     // second file's path, so the channels match but the width does not.
                     const auto replaced = fixture::write_session(other.path(), options({15}, 2, 16));
                     replace_contents(replaced[0], f[1]);
                   },
                   " has changed: its format is no longer the recording's"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MultiFileReader, HeldToTheLoadedFilesKeepsEveryFrameInPlace) {
  TempDir dir;
  const auto o = options({10, 10});
  const auto files = fixture::write_session(dir.path(), o);
  // The load records the opened format and 10 frames per file. open() with it holds each file to
  // these counts rather than reading the headers afresh.
  const LoadedFiles loaded{open_reader(files).format(), {10, 10}};
  {
    // A file that grew since the load: its new frames are not read, so the next file's frames
    // keep their places.
    TempDir other;
    const auto longer = fixture::write_session(other.path(), options({12}));
    replace_contents(longer[0], files[0]);
    auto reader = MultiFileReader::open(files, loaded);
    ASSERT_TRUE(reader) << reader.error().full_text();
    EXPECT_EQ(reader->total_frames(), 20u);
    ASSERT_TRUE(reader->seek(10));
    // Frame 10 is still the second file's first frame, so the first file's 2 extra frames are
    // ignored.
    EXPECT_EQ(read(*reader, 1), expected_frames(o, 10, 1));
  }
  {
    // Cutting the second file to 9 frames falls below its loaded count, so open itself fails,
    // naming that file.
    std::filesystem::resize_file(files[1], 44 + 9 * 6);
    auto reader = MultiFileReader::open(files, loaded);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().full_text(),
              "IO error: File " + files[1].string() + " has been cut short: it holds 9 of its 10 frames");
  }
  {
    // A format unlike the loaded one makes open fail on the first file it checks.
    const WavHeader other_format{0, 0, 48000, 2, 16, 4, 1};
    auto reader = MultiFileReader::open(files, LoadedFiles{other_format, {10, 10}});
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().full_text(),
              "IO error: File " + files[0].string() + " has changed: its format is no longer the recording's");
  }
}

// FIFOs are a POSIX kind of file.
#ifndef _WIN32
// Opening never waits on a FIFO (which blocks until a writer comes) and refuses what is not a
// regular file. A hang here ends the whole test program through the alarm.
TEST(MultiFileReader, AFifoInPlaceOfAFileIsRefusedAtOnce) {
  TempDir dir;
  const auto files = fixture::write_session(dir.path(), options({10, 10}));
  std::filesystem::remove(files[1]);
  ASSERT_EQ(::mkfifo(files[1].c_str(), 0600), 0);
  ::alarm(20);
  // The header parser and open() must both refuse the FIFO with the same text.
  const auto header = parse_wav_header(files[1]);
  const auto reader = MultiFileReader::open(files);
  ::alarm(0);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().full_text(), "IO error: " + files[1].string() + " is not a regular file");
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().full_text(), header.error().full_text());
}
#endif

TEST(MultiFileReader, OpenFailures) {
  TempDir dir;
  {
    // An empty path list is a validation error, not an IO error.
    const auto result = MultiFileReader::open({});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "Validation error: No files provided");
  }
  {
    auto o = options({10});
    const auto first = fixture::write_session(dir / "a", o);
    // Only the sample rate differs. The message names the second file and gives its own channels,
    // rate and bits.
    o.sample_rate = 44100;
    const auto second = fixture::write_session(dir / "b", o);
    const auto result = MultiFileReader::open({first[0], second[0]});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "WAV format error: File " + second[0].string() +
                                              " has incompatible format (channels: 2, rate: 44100, bits: 24)");
  }
  {
    const auto first = fixture::write_session(dir / "c", options({10}, 2, 24));
    // Both channel count and width differ here, and the second file's values appear in the
    // message.
    const auto second = fixture::write_session(dir / "d", options({10}, 3, 16));
    const auto result = MultiFileReader::open({first[0], second[0]});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "WAV format error: File " + second[0].string() +
                                              " has incompatible format (channels: 3, rate: 48000, bits: 16)");
  }
  {
    const auto first = fixture::write_session(dir / "e", options({10}));
    // A RIFF header with no chunks after it lacks the fmt chunk, and that error comes through
    // unchanged.
    test::WavBytes().riff().write(dir / "broken.wav");
    const auto result = MultiFileReader::open({first[0], dir / "broken.wav"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "WAV format error: No fmt chunk found");
  }
  {
    const auto result = MultiFileReader::open({dir / "missing.wav"});
    ASSERT_FALSE(result);
    // A missing path gives the system's missing-file text as an IO error.
    EXPECT_EQ(result.error().full_text(), "IO error: " + system_text::missing());
  }
}

TEST(MultiFileReader, FormatTagAndLengthMayDiffer) {
  TempDir dir;
  auto o = options({10});
  const auto first = fixture::write_session(dir / "a", o);
  // An extensible header with the same channels, rate and bits may follow a plain one, and the
  // files' frame counts may differ.
  o.extensible = true;
  o.frames_per_file = {20};
  const auto second = fixture::write_session(dir / "b", o);
  auto reader = open_reader({first[0], second[0]});
  EXPECT_EQ(reader.total_frames(), 30u);
  // The reported format tag is the first file's.
  EXPECT_EQ(reader.format().format_tag, kFormatPcm);
}

// 32-bit floats and 32-bit integers look alike in width but not in value: files of both kinds
// never make one stream, while a float file may follow another whatever its header calls floats.
TEST(MultiFileReader, FloatAndIntegerSamplesDoNotMix) {
  TempDir dir;
  auto o = options({10}, 2, 32);
  o.float_samples = true;
  const auto floats = fixture::write_session(dir / "a", o);
  o.extensible = true;
  const auto extensible_floats = fixture::write_session(dir / "b", o);
  o.float_samples = false;
  const auto integers = fixture::write_session(dir / "c", o);

  // A plain float file and an extensible float file join into one 20-frame stream.
  EXPECT_EQ(open_reader({floats[0], extensible_floats[0]}).total_frames(), 20u);
  // Either order is refused, and the message always names the second file's format.
  for (const auto& [first, second] : {std::pair{floats[0], integers[0]}, std::pair{integers[0], floats[0]}}) {
    const auto result = MultiFileReader::open({first, second});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "WAV format error: File " + second.string() +
                                              " has incompatible format (channels: 2, rate: 48000, bits: 32)");
  }
}

TEST(MultiFileReader, ZeroBlockAlignHoldsNoFrames) {
  TempDir dir;
  // The fmt chunk follows the standard layout: tag, channels, sample rate, byte rate, block align,
  // bits. Here the channels, byte rate and block align are zero.
  test::WavBytes().riff().id("fmt ").u32(16).u16(1).u16(0).u32(48000).u32(0).u16(0).u16(24).data(30, 30).write(
      dir / "zero.wav");
  auto reader = open_reader({dir / "zero.wav"});
  // With a zero block align, the data bytes yield no frames, so the total is 0.
  EXPECT_EQ(reader.total_frames(), 0u);
  std::uint8_t byte = 0;
  // A zero-byte buffer is accepted for 1000 frames, and the read simply delivers none.
  const auto n = reader.read_frames(&byte, 0, 1000);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  // Even frame 0 is refused, since any seek must land below the total of 0.
  const auto seek = reader.seek(0);
  ASSERT_FALSE(seek);
  EXPECT_EQ(seek.error().full_text(), "IO error: Frame 0 is beyond total frames 0");
}

}  // namespace
}  // namespace veldrane
