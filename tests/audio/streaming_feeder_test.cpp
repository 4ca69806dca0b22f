/*
 * Runs the streaming feeder on its own thread over WAV sessions written by the fixture and checks
 * what reaches the chunk queue. run_feeder hands the thread a channel sender and drains the
 * receiver until the channel closes, capturing stderr meanwhile so that a test can demand one
 * exact error line or none at all. Each chunk holds the chosen channels interleaved in the order
 * they were asked for, frame after frame, and the expected samples are recomputed from the
 * fixture's own values. The cases cover sample widths, float recordings, 8-bit and frameless
 * cards, open and seek failures, and shutdown while the queue is full.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/preview_commands.h"
#include "float_samples.h"
#include "session_fixture.h"
#include "wav/reader/multi_file_reader.h"

namespace veldrane {
namespace {

using namespace std::chrono_literals;
using fixture::sample_value;

// The sample as the player receives it, computed in single precision like the decoder.
float decoded(std::uint64_t channel, std::uint64_t frame, std::uint16_t bits) {
  const auto value = static_cast<float>(sample_value(channel, frame, bits));
  // Divides by the largest positive value of the width, 32767 for 16 bits and 8388607 for 24, and
  // scales 32-bit values by 2^-31, so a 16-bit value of 32767 gives exactly 1.0f. The arithmetic
  // stays in float so that chunks can be compared with exact equality.
  return bits == 16 ? value / 32767.0f : bits == 24 ? value / 8388607.0f : value * 0x1p-31f;
}

struct FeederRun {
  std::vector<Chunk> chunks;
  std::string errors;  // what the feeder printed
};

// Starts a feeder over `files` and collects every chunk until the queue closes.
FeederRun run_feeder(std::vector<std::filesystem::path> files, std::vector<std::uint64_t> channels,
                     std::uint64_t start_frame, std::uint16_t bits, std::uint16_t card_channels,
                     bool ieee_float = false) {
  auto [sender, receiver] = make_channel<Chunk>(kChunkQueueLength);
  const auto bytes = static_cast<std::uint16_t>(bits / 8);
  // The feeder is given the frame size in bytes, not the bit width: 24-bit samples on a 4-channel
  // card give 3 × 4 = 12 bytes per frame.
  FeederInputs inputs{std::move(sender), std::move(files), std::move(channels), start_frame,
                      static_cast<std::uint16_t>(bytes * card_channels), sample_encoding(bits, ieee_float)};
  // Capture starts before the thread does, so nothing the feeder prints is missed.
  testing::internal::CaptureStderr();
  std::jthread feeder(streaming_feeder_thread, std::move(inputs));
  FeederRun run;
  while (true) {
    // The long timeout only guards against a hung feeder; a TimedOut answer fails the expectation
    // below and ends the loop.
    auto next = receiver.receive_for(10s);
    if (next.status != ReceiveStatus::Received) {
      EXPECT_EQ(next.status, ReceiveStatus::Closed);
      break;
    }
    run.chunks.push_back(std::move(*next.value));
  }
  // Joining before reading the capture makes sure the feeder has finished printing.
  feeder.join();
  run.errors = testing::internal::GetCapturedStderr();
  return run;
}


class FeederWidths : public testing::TestWithParam<std::uint16_t> {};

// Two files of 5000 and 3000 frames: from frame 2000 the first chunk crosses into the second file
// and the last one is short.
TEST_P(FeederWidths, SendsThePairFrameAfterFrameAcrossFiles) {
  const std::uint16_t bits = GetParam();
  fixture::TempDir dir;
  auto files = fixture::write_session(dir.path(), {.channels = 4, .sample_rate = 8000, .bits = bits,
                                                   .frames_per_file = {5000, 3000}});
  auto run = run_feeder(files, {1, 2}, 2000, bits, 4);
  EXPECT_EQ(run.errors, "");
  ASSERT_EQ(run.chunks.size(), 2u);
  // From frame 2000, 6000 frames remain. The first chunk holds kChunkFrames interleaved pairs and
  // the second holds the rest, which these checks accept only for a kChunkFrames of at least 3000
  // and below 6000.
  EXPECT_EQ(run.chunks[0].size(), 2 * kChunkFrames);
  EXPECT_EQ(run.chunks[1].size(), 2u * (6000 - kChunkFrames));
  std::uint64_t frame = 2000;
  for (const auto& chunk : run.chunks) {
    for (std::size_t i = 0; i < chunk.size(); i += 2, ++frame) {
      ASSERT_EQ(chunk[i], decoded(1, frame, bits)) << "frame " << frame;
      ASSERT_EQ(chunk[i + 1], decoded(2, frame, bits)) << "frame " << frame;
    }
  }
  // 8000 is the card's total of 5000 + 3000 frames, so no frame was skipped or repeated.
  EXPECT_EQ(frame, 8000u);
}

INSTANTIATE_TEST_SUITE_P(Bits, FeederWidths, testing::Values(16, 24, 32));

// A float recording's chunks hold its own values, NaN as silence, clipped to full scale; its
// header says floats either way.
TEST(StreamingFeeder, FloatRecordingSendsItsOwnValues) {
  fixture::TempDir dir;
  fixture::WavOptions o{.channels = 3, .sample_rate = 8000, .bits = 32, .float_samples = true,
                        .frames_per_file = {3000, 2500}};
  o.sample = [](std::uint64_t channel, std::uint64_t frame) {
    return float_samples::stored(float_samples::value_at(channel, frame));
  };
  auto files = fixture::write_session(dir.path(), o);
  // The channels are asked for as {2, 0}, so each pair must come in that order rather than the
  // file's.
  auto run = run_feeder(files, {2, 0}, 100, 32, 3, true);
  EXPECT_EQ(run.errors, "");
  std::uint64_t frame = 100;
  for (const auto& chunk : run.chunks) {
    for (std::size_t i = 0; i < chunk.size(); i += 2, ++frame) {
      ASSERT_EQ(chunk[i], float_samples::shown(float_samples::value_at(2, frame))) << "frame " << frame;
      ASSERT_EQ(chunk[i + 1], float_samples::shown(float_samples::value_at(0, frame))) << "frame " << frame;
    }
  }
  // 3000 + 2500 frames: the run reached the card's end.
  EXPECT_EQ(frame, 5500u);
}

TEST(StreamingFeeder, EightBitRecordingSendsOneEmptyChunk) {
  fixture::TempDir dir;
  auto files = fixture::write_session(dir.path(), {.channels = 2, .bits = 8, .frames_per_file = {9000}});
  auto run = run_feeder(files, {0}, 0, 8, 2);
  ASSERT_FALSE(run.chunks.empty());
  // An empty chunk is the end marker that StreamingSource stops on.
  EXPECT_TRUE(run.chunks[0].empty());
  EXPECT_EQ(run.errors, "");
}

TEST(StreamingFeeder, CardWithoutFramesEndsQuietlyWithoutAChunk) {
  fixture::TempDir dir;
  auto files = fixture::write_session(dir.path(), {.channels = 2, .bits = 16, .frames_per_file = {0}});
  auto run = run_feeder(files, {0}, 0, 16, 2);
  // With zero frames the feeder closes the queue without sending even an empty chunk.
  EXPECT_TRUE(run.chunks.empty());
  EXPECT_EQ(run.errors, "");
}

TEST(StreamingFeeder, FailuresPrintOneLineAndSendNothing) {
  fixture::TempDir dir;
  auto files = fixture::write_session(dir.path(), {.channels = 2, .bits = 16, .frames_per_file = {1000, 500}});

  // Frame 1500 equals the card's total of 1000 + 500 frames, so the seek fails.
  auto beyond = run_feeder(files, {0}, 1500, 16, 2);
  EXPECT_TRUE(beyond.chunks.empty());
  EXPECT_EQ(beyond.errors,
            "Streaming feeder: seek to frame 1500 failed: IO error: Frame 1500 is beyond total frames 1500\n");

  std::vector<std::filesystem::path> missing = {dir / "absent" / "00000001.WAV"};
  // The reader's own error supplies the expected text, so the test does not depend on the system's
  // wording.
  auto open_error = MultiFileReader::open(missing);
  ASSERT_FALSE(open_error);
  auto unopened = run_feeder(missing, {0}, 0, 16, 2);
  EXPECT_TRUE(unopened.chunks.empty());
  EXPECT_EQ(unopened.errors, "Streaming feeder: open failed: " + open_error.error().full_text() + "\n");
}

// A feeder waiting for room in a full queue ends without a word when its sound goes away and when
// its owner asks it to stop.
TEST(StreamingFeeder, EndsSilentlyWhenTheReceiverIsGoneOrStopIsRequested) {
  fixture::TempDir dir;
  auto files = fixture::write_session(dir.path(), {.channels = 2, .bits = 16, .frames_per_file = {100000}});
  for (const bool stop_instead : {false, true}) {
    SCOPED_TRACE(stop_instead ? "stop requested" : "receiver released");
    auto [sender, receiver] = make_channel<Chunk>(kChunkQueueLength);
    // Four bytes per frame for two 16-bit channels; 100000 frames are far more than the queue
    // holds.
    FeederInputs inputs{std::move(sender), files, {0, 1}, 0, 4, SampleEncoding::Int16};
    testing::internal::CaptureStderr();
    std::jthread feeder(streaming_feeder_thread, std::move(inputs));
    ASSERT_EQ(receiver.receive_for(10s).status, ReceiveStatus::Received);
    if (stop_instead) {
      feeder.request_stop();
    } else {
      // The moved-to receiver is destroyed at the end of this block, which releases the channel.
      ChunkReceiver gone = std::move(receiver);
    }
    feeder.join();  // blocked in a send of a full queue until then
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace
}  // namespace veldrane
