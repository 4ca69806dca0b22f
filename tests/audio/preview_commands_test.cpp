#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "../peaks/allocation_probe.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/preview_commands.h"
#include "commands/runtime.h"
#include "session_fixture.h"
#include "thread_count.h"

namespace veldrane {
namespace {

using testing_support::thread_count;

// These bodies run with an empty player part, as before the first load: they prepare the
// request and drop it, so no output device is involved.
class PreviewCommands : public testing::Test {
 protected:
  void load(const fixture::WavOptions& sd1, std::optional<fixture::WavOptions> sd2 = std::nullopt) {
    fixture::write_session(dir_ / "sd1", sd1);
    std::optional<std::filesystem::path> sd2_folder;
    if (sd2) {
      fixture::write_session(dir_ / "sd2", *sd2);
      sd2_folder = dir_ / "sd2";
    }
    auto session = load_session_folders(dir_ / "sd1", sd2_folder);
    ASSERT_TRUE(session) << session.error().full_text();
    **state_.session.lock() = std::move(*session);
  }

  static std::string text(const VoidResult& result) { return result ? "null" : result.error().full_text(); }

  // A streamed preview without a player leaves a feeder that ends at its first send; waiting for
  // it keeps it from outliving the test's folder.
  void TearDown() override { wait_for_feeders(); }

  void wait_for_feeders() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() > threads_at_start_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(thread_count(), threads_at_start_);
  }

  // A sanitizer starts a helper thread along with the program's first thread: start one first so
  // that it is counted.
  static std::size_t threads_before_test() {
    std::thread([] {}).join();
    return thread_count();
  }

  const std::size_t threads_at_start_ = threads_before_test();

  fixture::TempDir dir_;
  AppState state_;
};

TEST_F(PreviewCommands, NeedASession) {
  EXPECT_EQ(text(preview_track(state_, 0, 0.0, std::nullopt)), "Validation error: No session loaded");
  EXPECT_EQ(text(preview_at_frame(state_, 0, 0)), "Validation error: No session loaded");
  EXPECT_EQ(text(preview_at_frame_streaming(state_, 0, 0, std::nullopt)), "Validation error: No session loaded");
  EXPECT_EQ(text(stop_preview(state_)), "null");
}

TEST_F(PreviewCommands, RefuseChannelsOutsideTheSession) {
  load({.channels = 4, .bits = 16, .frames_per_file = {100}}, fixture::WavOptions{.channels = 4, .bits = 16,
                                                                                  .frames_per_file = {100}});
  EXPECT_EQ(text(preview_track(state_, 8, 0.0, "StereoLeft")), "Validation error: Channel index 8 out of range");
  EXPECT_EQ(text(preview_at_frame(state_, 9, 0)), "Validation error: Channel index 9 out of range");
  EXPECT_EQ(text(preview_at_frame_streaming(state_, 1000, 0, std::nullopt)),
            "Validation error: Channel index 1000 out of range");
  EXPECT_EQ(text(preview_track(state_, 7, 0.0, "StereoLeft")), "null");
  EXPECT_EQ(text(preview_at_frame_streaming(state_, 7, 0, "StereoLeft")), "null");
}

// Percentages are of the card that holds the channel: the second card here is longer.
TEST_F(PreviewCommands, SeekFailuresNameTheStartFrame) {
  load({.channels = 2, .bits = 24, .frames_per_file = {600, 401}},
       fixture::WavOptions{.channels = 2, .bits = 24, .frames_per_file = {3000}});
  struct Case {
    std::uint64_t channel;
    double percent;
    const char* expected;
  };
  for (const Case& c : {
           Case{0, 100.0, "Validation error: Preview seek failed at frame 1001: IO error: Frame 1001 is beyond total frames 1001"},
           Case{1, 150.0, "Validation error: Preview seek failed at frame 1501: IO error: Frame 1501 is beyond total frames 1001"},
           Case{3, 100.0, "Validation error: Preview seek failed at frame 3000: IO error: Frame 3000 is beyond total frames 3000"},
           Case{2, 99.99, "null"},
           Case{0, 50.0, "null"},
           Case{0, -20.0, "null"},
       }) {
    EXPECT_EQ(text(preview_track(state_, c.channel, c.percent, std::nullopt)), c.expected)
        << c.channel << " at " << c.percent;
  }
  EXPECT_EQ(text(preview_at_frame(state_, 0, 1001)),
            "Validation error: Preview seek failed at frame 1001: IO error: Frame 1001 is beyond total frames 1001");
  EXPECT_EQ(text(preview_at_frame(state_, 0, 1000)), "null");
  // The streamed preview leaves the start frame to its feeder.
  testing::internal::CaptureStderr();
  EXPECT_EQ(text(preview_at_frame_streaming(state_, 0, 5000, std::nullopt)), "null");
  wait_for_feeders();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Streaming feeder: seek to frame 5000 failed: IO error: Frame 5000 is beyond total frames 1001\n");
}

TEST_F(PreviewCommands, ReaderErrorsPassUnchanged) {
  load({.channels = 2, .bits = 16, .frames_per_file = {100, 100}});
  std::filesystem::remove(dir_ / "sd1" / "00000002.WAV");
  const auto result = preview_at_frame(state_, 0, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Io);
}

// What a damaged or hostile header claims; its data is `data_bytes` of zeros, a hole in the file
// where the system allows one.
struct OddHeader {
  const char* what;
  std::uint16_t channels;
  std::uint32_t sample_rate;
  std::uint16_t block_align;
  std::uint16_t bits;
  std::uint64_t data_bytes;
  std::size_t largest_allowed;  // bytes of one allocation
};

void write_odd_session(const std::filesystem::path& folder, const OddHeader& h) {
  std::vector<std::uint8_t> bytes;
  auto text = [&](const char* id) { bytes.insert(bytes.end(), id, id + 4); };
  auto le = [&](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  text("RIFF");
  le(0xFFFFFFFF, 4);
  text("WAVE");
  text("fmt ");
  le(16, 4);
  le(1, 2);
  le(h.channels, 2);
  le(h.sample_rate, 4);
  le(std::uint64_t{h.sample_rate} * h.block_align, 4);
  le(h.block_align, 2);
  le(h.bits, 2);
  text("data");
  le(std::min<std::uint64_t>(h.data_bytes, 0xFFFFFFFF), 4);
  std::filesystem::create_directories(folder);
  const auto file = folder / "00000001.WAV";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  std::filesystem::resize_file(file, bytes.size() + h.data_bytes);
}

// A preview holds what the files have from its start on, however large the header's rate, frame
// or sample width claims: never a buffer of what those claims would take. A ten-second preview
// holds ten seconds at most (its claims: 1.3 GB for the first case); a streamed one reads at most
// 4 MiB at a time (4,096 frames by the header: 256 MiB for the last two cases).
TEST_F(PreviewCommands, AnOddHeaderNeverMakesALargeAllocation) {
  constexpr std::size_t largest_streamed = 4 << 20;
  const OddHeader cases[] = {
      {"65535 bits a sample over a 3-byte data chunk", 2, 8000, 16382, 65535, 3, 4 << 20},
      {"65535 bits a sample in frames of 4 bytes", 2, 8000, 4, 65535, 400000, 4 << 20},
      {"frames of 65535 bytes at four billion a second", 2, 4000000000, 65535, 16, 10 * 65535, 4 << 20},
      // Ten seconds at the highest rate a preview plays: 7,680,000 frames of two channels.
      {"four billion frames a second over a gigabyte", 2, 4000000000, 4, 16, 1ull << 30, 62 << 20},
      {"a 100-byte file of 65535-byte frames", 2, 48000, 65535, 16, 56, 4 << 20},
      {"a gigabyte of 65535-byte frames", 2, 48000, 65535, 16, 1ull << 30, 4 << 20},
  };
  for (const OddHeader& h : cases) {
    const fixture::TempDir dir;
    write_odd_session(dir / "sd1", h);
    auto session = load_session_folders(dir / "sd1", std::nullopt);
    ASSERT_TRUE(session) << h.what << ": " << session.error().full_text();
    **state_.session.lock() = std::move(*session);
    peaks_test::reset_largest_allocation();
    EXPECT_EQ(text(preview_track(state_, 0, 0.0, "StereoLeft")), "null") << h.what;
    EXPECT_LE(peaks_test::largest_allocation(), h.largest_allowed) << h.what;

    peaks_test::reset_largest_allocation();
    EXPECT_EQ(text(preview_at_frame_streaming(state_, 0, 0, "StereoLeft")), "null") << h.what;
    wait_for_feeders();  // its feeder reads in a thread of its own
    EXPECT_LE(peaks_test::largest_allocation(), largest_streamed) << h.what << ", streamed";
  }
}

TEST(FrameAtPercent, TruncatesAndSaturates) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t total;
    double percent;
    std::uint64_t frame;
  };
  for (const Case& c : {Case{1001, 50.0, 500}, Case{1000, 0.0, 0}, Case{1000, 100.0, 1000}, Case{1000, 250.0, 2500},
                        Case{1000, -1.0, 0}, Case{1000, std::nan(""), 0}, Case{0, 100.0, 0},
                        Case{1000, 1e300, max}, Case{max, 100.0, max},
                        // The percentage is divided first: 0.333 is a little below itself in binary.
                        Case{48000, 33.3, 15983}}) {
    EXPECT_EQ(frame_at_percent(c.total, c.percent), c.frame) << c.total << " at " << c.percent;
  }
}

TEST_F(PreviewCommands, PoisonedLocksFailWithTheirVariant) {
  load({.channels = 2, .bits = 16, .frames_per_file = {100}});
  const auto poison = [](auto& lock) {
    try {
      auto guard = lock.lock();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  };
  poison(state_.player);
  const std::string player_error = "Audio playback error: Lock error: poisoned lock: another task failed inside";
  EXPECT_EQ(text(stop_preview(state_)), player_error);
  EXPECT_EQ(text(preview_at_frame(state_, 0, 0)), player_error);
  EXPECT_EQ(text(preview_at_frame_streaming(state_, 1, 0, std::nullopt)), player_error);
  poison(state_.session);
  EXPECT_EQ(text(preview_track(state_, 0, 0.0, std::nullopt)),
            "Validation error: Lock error: poisoned lock: another task failed inside");
}

TEST_F(PreviewCommands, EntriesDecodeTheirArgumentsInOrder) {
  load({.channels = 2, .bits = 16, .frames_per_file = {100}});
  Runtime runtime(1, 1);
  const auto call = [&](std::string_view name, const nlohmann::json& args) -> std::string {
    const auto entries = preview_command_entries();
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
    if (entry == entries.end()) return "missing";
    EXPECT_EQ(entry->run, RunKind::Sync);
    ArgReader reader(name, args);
    CommandContext ctx{state_, runtime, reader};
    auto answer = entry->handler(ctx);
    return answer ? *answer : "rejected: " + answer.error();
  };
  EXPECT_EQ(call("stop_preview", nlohmann::json::object()), "null");
  EXPECT_EQ(call("preview_track", {{"channelIndex", 5}, {"positionPercent", 50}}),
            "rejected: Validation error: Channel index 5 out of range");
  EXPECT_EQ(call("preview_track", {{"channelIndex", 0}, {"positionPercent", 100}, {"mode", "Mono"}}),
            "rejected: Validation error: Preview seek failed at frame 100: IO error: Frame 100 is beyond total frames 100");
  EXPECT_EQ(call("preview_at_frame", {{"channelIndex", 1}, {"startFrame", 99}}), "null");
  EXPECT_EQ(call("preview_at_frame", {{"channelIndex", 1}}),
            "rejected: invalid args `startFrame` for command `preview_at_frame`: command preview_at_frame missing "
            "required key startFrame");
  EXPECT_EQ(call("preview_at_frame_streaming", {{"channelIndex", 1}, {"startFrame", 0}, {"mode", nullptr}}), "null");
  EXPECT_EQ(call("preview_at_frame_streaming", {{"channelIndex", 1}, {"startFrame", 0}, {"mode", 3}}),
            "rejected: invalid args `mode` for command `preview_at_frame_streaming`: invalid type: integer `3`, "
            "expected a string");
}

}  // namespace
}  // namespace veldrane
