/*
 * Tests the track writer, which takes chosen channels from an interleaved PCM source frame and
 * writes them as a WAV file in a chosen output format. A writer comes from create_track_writer and
 * is fed either by write_track_frames in order, or by convert_frames and write_at for blocks in
 * any order followed by set_written_frames. finalize_track_writer takes the writer by move and is
 * what puts the file under its name. Until then the file sits under a temporary name and any
 * earlier file stays as it was. The tests check exact header bytes, channel order across many
 * writes, writes from several threads, cleanup on exit and refused creation.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "export_test_support.h"
#include "system_text.h"
#include "wav/writer/track_writer.h"

namespace veldrane {
namespace {

using export_test::folder_listing;
using export_test::read_file;
using fixture::TempDir;

// Only the fields set here change; the rest keep WavHeader's defaults. block_align is the source
// frame size: 3 channels of 16 bits give 6 bytes, the stride used as first * 6 below.
WavHeader pcm_format(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate = 48000) {
  WavHeader h;
  h.sample_rate = rate;
  h.channels = channels;
  h.bits_per_sample = bits;
  h.block_align = static_cast<std::uint16_t>(channels * bits / 8);
  h.format_tag = kFormatPcm;
  return h;
}

// The header as the layout table spells it, byte for byte.
TEST(TrackWriter, MonoInt24HeaderOfAnOddSizedFile) {
  TempDir dir;
  // Mono 24-bit in and Int24 out, so the data is the source bytes unchanged: 1001 frames of 3
  // bytes give an odd 3003.
  auto writer = create_track_writer(dir / "Kick.wav", pcm_format(1, 24), {0}, OutputFormat::Int24);
  ASSERT_TRUE(writer) << writer.error().full_text();
  std::vector<std::uint8_t> block(1001 * 3, 0x11);
  ASSERT_TRUE(write_track_frames(*writer, block.data(), 1001));
  ASSERT_TRUE(finalize_track_writer(std::move(*writer)));

  const std::vector<std::uint8_t> expected_header = {
      'R', 'I', 'F', 'F', 0xF7, 0x0B, 0x00, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 40, 0, 0, 0,
      0xFE, 0xFF, 1, 0, 0x80, 0xBB, 0x00, 0x00, 0x80, 0x32, 0x02, 0x00, 3, 0, 24, 0, 22, 0, 24, 0, 4, 0, 0, 0,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
      'd', 'a', 't', 'a', 0xBB, 0x0B, 0x00, 0x00};
  const auto bytes = read_file(dir / "Kick.wav");
  ASSERT_EQ(bytes.size(), 3071u);  // 68 + 3003, no pad byte
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 68), expected_header);
  // Once finalized, no temporary remains beside the file.
  EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"Kick.wav"});
}

TEST(TrackWriter, StereoFloat32HeaderAndEmptyFile) {
  TempDir dir;
  // Channels 2 and 3 of a 4-channel frame; Float32 gives 4 bytes each, so 8 bytes per output
  // frame.
  auto writer = create_track_writer(dir / "Pair.wav", pcm_format(4, 16), {2, 3}, OutputFormat::Float32);
  ASSERT_TRUE(writer);
  // Finalizing with no frames written succeeds and yields a header-only file of 68 bytes whose
  // data size is zero.
  ASSERT_TRUE(finalize_track_writer(std::move(*writer)));
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 60, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 40, 0, 0, 0,
      0xFE, 0xFF, 2, 0, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xDC, 0x05, 0x00, 8, 0, 32, 0, 22, 0, 32, 0, 3, 0, 0, 0,
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
      'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(read_file(dir / "Pair.wav"), expected);
}

TEST(TrackWriter, StereoTakesItsTwoChannelsLeftFirstAcrossManyWrites) {
  TempDir dir;
  const auto format = pcm_format(3, 16);
  // Frame f holds channel c as the 16-bit value f * 3 + c.
  constexpr std::size_t kFrames = 70000;  // more than the writer's first buffer holds
  std::vector<std::uint8_t> block;
  for (std::size_t f = 0; f < kFrames; ++f) {
    // Masking with 0x7FFF keeps every value positive in 16 bits: frame 1, channel 2 holds 5.
    for (std::size_t c = 0; c < 3; ++c) export_test::append_le(block, (f * 3 + c) & 0x7FFF, 2);
  }
  // The map {2, 0} puts source channel 2 first, then channel 0; Int32 makes each output frame 8
  // bytes.
  auto writer = create_track_writer(dir / "Pair.wav", format, {2, 0}, OutputFormat::Int32);
  ASSERT_TRUE(writer);
  // 70000 frames in chunks of 12345 is five full writes and a last one of 8275.
  for (std::size_t first = 0; first < kFrames; first += 12345) {
    const std::size_t n = std::min<std::size_t>(12345, kFrames - first);
    ASSERT_TRUE(write_track_frames(*writer, block.data() + first * 6, n));
  }
  // Counts output bytes, 70000 × 8 = 560000, before finalize writes the header.
  EXPECT_EQ(writer->data_bytes(), kFrames * 8);
  ASSERT_TRUE(finalize_track_writer(std::move(*writer)));
  const auto bytes = read_file(dir / "Pair.wav");
  ASSERT_EQ(bytes.size(), 68 + kFrames * 8);
  for (std::size_t f = 0; f < kFrames; ++f) {
    std::vector<std::uint8_t> expected;
    export_test::append_expected_sample(expected, static_cast<std::int32_t>((f * 3 + 2) & 0x7FFF), 16,
                                        OutputFormat::Int32);
    export_test::append_expected_sample(expected, static_cast<std::int32_t>((f * 3 + 0) & 0x7FFF), 16,
                                        OutputFormat::Int32);
    // Output frame f starts after the 68-byte header, at 68 + f * 8.
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 68 + f * 8)) << "frame " << f;
  }
}

// The export's workers each convert a block and write it at its place, in whatever order they
// finish: the file is the one written front to back.
TEST(TrackWriter, BlocksWrittenAtTheirPlaceInAnyOrderFromSeveralThreads) {
  TempDir dir;
  const auto format = pcm_format(3, 24);
  constexpr std::size_t kFrames = 50000, kBlock = 4096;
  std::vector<std::uint8_t> source;
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t c = 0; c < 3; ++c) export_test::append_le(source, (f * 3 + c) & 0x7FFFFF, 3);
  }
  auto writer = create_track_writer(dir / "Pair.wav", format, {2, 1}, OutputFormat::Int24);
  // Same format and channel map, written front to back in one call, as the file the threaded
  // writes must match byte for byte.
  auto reference = create_track_writer(dir / "Reference.wav", format, {2, 1}, OutputFormat::Int24);
  ASSERT_TRUE(writer && reference);
  ASSERT_TRUE(write_track_frames(*reference, source.data(), kFrames));
  ASSERT_TRUE(finalize_track_writer(std::move(*reference)));

  // Rounds up: 50000 frames make 12 full blocks of 4096 (49152 frames) and a last block of 848, so
  // 13.
  const std::size_t blocks = (kFrames + kBlock - 1) / kBlock;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      // Sized in output bytes, one full block per thread, reused for every block that thread
      // takes.
      std::vector<std::uint8_t> converted(kBlock * writer->frame_bytes());
      // Each thread takes every third block, last first.
      for (std::size_t b = blocks; b-- > 0;) {
        // b % 3 splits the 13 blocks among the three threads with no block taken twice.
        if (b % 3 != t) continue;
        const std::size_t first = b * kBlock, count = std::min(kBlock, kFrames - first);
        writer->convert_frames(source.data(), first, count, converted.data());
        // An ASSERT here only returns from the lambda, not from the test.
        ASSERT_TRUE(writer->write_at(first, converted.data(), count));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Given only after every thread has joined, so the count covers all blocks written.
  writer->set_written_frames(kFrames);
  ASSERT_TRUE(finalize_track_writer(std::move(*writer)));
  EXPECT_EQ(read_file(dir / "Pair.wav"), read_file(dir / "Reference.wav"));
}

TEST(TrackWriter, AFileAppearsUnderItsNameOnlyWhenComplete) {
  TempDir dir;
  {
    // Thirteen bytes, the size checked later to show this file was not touched.
    std::ofstream(dir / "Kick.wav") << "previous take";
  }
  {
    auto writer = create_track_writer(dir / "Kick.wav", pcm_format(1, 24), {0}, OutputFormat::Int24);
    ASSERT_TRUE(writer);
    std::vector<std::uint8_t> block(300, 0x22);
    ASSERT_TRUE(write_track_frames(*writer, block.data(), 100));
    // Pushes the buffered frames to disk, so the temporary exists while the writer is still open.
    ASSERT_TRUE(writer->write_buffered());
    // Being written: the old file is untouched and the new one sits under a temporary name.
    const auto listing = folder_listing(dir.path());
    ASSERT_EQ(listing.size(), 2u);
    // The listing is sorted, and a name starting with '.' sorts before "Kick.wav".
    EXPECT_EQ(listing[1], "Kick.wav");
    EXPECT_EQ(listing[0].rfind(".veldrane-", 0), 0u) << listing[0];
    // finish alone does not publish the file: the old 13 bytes are still there, and the writer is
    // dropped at the end of this scope.
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(read_file(dir / "Kick.wav").size(), 13u);
  }
  // Dropped before commit: the temporary file is gone and the old file stays.
  EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"Kick.wav"});
  EXPECT_EQ(read_file(dir / "Kick.wav").size(), 13u);

  // A writer with no frames replaces the old take with a 68-byte header-only file.
  auto writer = create_track_writer(dir / "Kick.wav", pcm_format(1, 24), {0}, OutputFormat::Int24);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(finalize_track_writer(std::move(*writer)));
  EXPECT_EQ(read_file(dir / "Kick.wav").size(), 68u);
  EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"Kick.wav"});
}

// Closing the window during an export ends the process without unwinding the export: its
// unfinished files are removed on the way out, and the writers left behind still end quietly.
TEST(TrackWriter, UnfinishedFilesAreRemovedOnTheWayOut) {
  TempDir dir;
  std::ofstream(dir / "Kick.wav") << "previous take";
  // A finished file, which the cleanup below must leave in place.
  auto finished = create_track_writer(dir / "Snare.wav", pcm_format(1, 24), {0}, OutputFormat::Int24);
  ASSERT_TRUE(finished);
  ASSERT_TRUE(finalize_track_writer(std::move(*finished)));
  {
    auto writer = create_track_writer(dir / "Kick.wav", pcm_format(1, 24), {0}, OutputFormat::Int24);
    auto pair = create_track_writer(dir / "Pair.wav", pcm_format(2, 24), {0, 1}, OutputFormat::Int24);
    ASSERT_TRUE(writer && pair);
    std::vector<std::uint8_t> block(600, 0x22);
    ASSERT_TRUE(write_track_frames(*writer, block.data(), 100));
    ASSERT_TRUE(writer->write_buffered());
    // Kick.wav, Snare.wav and one temporary each for the two open writers; the pair wrote nothing
    // yet still has its temporary.
    ASSERT_EQ(folder_listing(dir.path()).size(), 4u);
    remove_unfinished_export_files();
    // Windows lists a removed file until its last handle closes, which the process's end does.
    if (!system_text::on_windows()) {
      EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"Kick.wav", "Snare.wav"}));
    }
    EXPECT_EQ(read_file(dir / "Kick.wav").size(), 13u);
    // With its temporary gone, this writer cannot finalize, and the old Kick.wav stays as it was.
    EXPECT_FALSE(finalize_track_writer(std::move(*writer)));
  }
  // Checked on every system here, because the scope's end has dropped both writers and closed
  // their handles.
  EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"Kick.wav", "Snare.wav"}));
}

TEST(TrackWriter, RefusesWhatItCannotCreate) {
  TempDir dir;
  // A folder under the target's name makes creation fail with the system's is-a-directory message.
  std::filesystem::create_directory(dir / "Kick.wav");
  auto into_folder = create_track_writer(dir / "Kick.wav", pcm_format(1, 24), {0}, OutputFormat::Int24);
  ASSERT_FALSE(into_folder);
  EXPECT_EQ(into_folder.error().full_text(), "Export error: Failed to create output file " +
                                                 (dir / "Kick.wav").string() + ": " + AppError::io_os(EISDIR).message());

  auto missing_folder = create_track_writer(dir / "nowhere" / "Kick.wav", pcm_format(1, 24), {0}, OutputFormat::Int24);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().full_text(), "Export error: Failed to create output file " +
                                                    (dir / "nowhere" / "Kick.wav").string() + ": " +
                                                    system_text::missing_folder());

  // Channel indices start at 0, so a 2-channel frame allows only 0 and 1.
  auto outside_frame = create_track_writer(dir / "Snare.wav", pcm_format(2, 24), {1, 2}, OutputFormat::Int24);
  ASSERT_FALSE(outside_frame);
  EXPECT_EQ(outside_frame.error().full_text(), "Export error: Channel 2 is outside a frame of 2 channels");
  // The refused writers leave no file or temporary behind, only the folder.
  EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"Kick.wav"});
}

}  // namespace
}  // namespace veldrane
