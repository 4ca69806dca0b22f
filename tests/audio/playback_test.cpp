// Real previews through the real player into an ALSA file sink: each scenario runs the
// audio_scenario program in a child process with its own sink file, then the played samples are
// compared with the recording's. What the host's sound path adds to them is in playback_host.h.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "playback_host.h"
#include "session_fixture.h"

namespace veldrane {
namespace {

using fixture::sample_value;
using namespace testing_support;

constexpr std::size_t kSinkHeaderBytes = 44;

struct ChildRun {
  int exit_code = -1;
  std::vector<std::string> answers;  // stdout lines
  std::string errors;                // stderr
  std::size_t sink_channels = 0;     // as the sink file's header gives them
  std::vector<std::int16_t> played;  // the sink file's samples
};

// The sink's layout for a sound of `heard` channels.
SinkLayout sink_layout(std::size_t heard) {
  if (auto layout = layout_set_by_the_host(heard)) return *layout;
  SinkLayout layout{heard, std::vector<std::size_t>(heard)};
  std::iota(layout.heard_at.begin(), layout.heard_at.end(), std::size_t{0});
  return layout;
}

// The "threads" step's count: the player's own threads, with what the system runs for its sinks.
std::string threads(std::size_t own, std::size_t open_sinks) {
  return std::to_string(own + open_sinks * system_threads_per_sink());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A text file the child wrote, its lines ended by "\n" (Windows writes "\r\n").
std::string text_file(const std::filesystem::path& path) {
  std::string text = read_file(path);
  std::erase(text, '\r');
  return text;
}

ChildRun run_scenario(const fixture::TempDir& dir, const char* alsa_conf, const std::vector<std::string>& args) {
  const auto sink = dir / "sink.wav";
  std::filesystem::remove(sink);

  // Under the sanitizers the ALSA plug-in modules' own leaks and races are suppressed; their
  // allocation stacks reach the suppressed frame only with the slow unwinder.
  const auto joined = [](const char* name, const std::string& ours) {
    const char* theirs = std::getenv(name);
    return theirs != nullptr ? std::string(theirs) + ":" + ours : ours;
  };
  ProcessRun process;
  process.program = AUDIO_SCENARIO_PROGRAM;
  process.arguments = args;
  process.environment = {
      {"ALSA_CONFIG_PATH", alsa_conf},
      {"ALSA_SINK_FILE", sink.string()},
      {"ASAN_OPTIONS", joined("ASAN_OPTIONS", "fast_unwind_on_malloc=0")},
      {"LSAN_OPTIONS", joined("LSAN_OPTIONS", "print_suppressions=0:suppressions=" LSAN_SUPPRESSIONS)},
      {"TSAN_OPTIONS", joined("TSAN_OPTIONS", "print_suppressions=0:suppressions=" TSAN_SUPPRESSIONS)},
  };
  const auto out = dir / "out.txt";
  const auto err = dir / "err.txt";
  process.stdout_file = out;
  process.stderr_file = err;
  ChildRun run;
  const ScenarioFolder in_dir(dir.path(), alsa_conf, sink);
  const auto status = run_process(process);
  if (!status) {
    ADD_FAILURE() << "cannot start " << AUDIO_SCENARIO_PROGRAM << ": " << status.error().full_text();
    return run;
  }
  run.exit_code = *status;

  std::istringstream lines(text_file(out));
  for (std::string line; std::getline(lines, line);) run.answers.push_back(line);
  run.errors = text_file(err);
  const std::string bytes = read_file(sink);
  if (bytes.size() >= kSinkHeaderBytes) {
    run.sink_channels = static_cast<std::uint8_t>(bytes[22]) | static_cast<std::uint8_t>(bytes[23]) << 8;
  }
  if (bytes.size() > kSinkHeaderBytes) {
    run.played.resize((bytes.size() - kSinkHeaderBytes) / 2);
    std::memcpy(run.played.data(), bytes.data() + kSinkHeaderBytes, run.played.size() * 2);
  }
  return run;
}

std::string describe(const ChildRun& run) {
  std::string text = "exit " + std::to_string(run.exit_code) + "\nstdout:\n";
  for (const auto& line : run.answers) text += "  " + line + "\n";
  return text + "stderr:\n" + run.errors;
}

// What a recording holds for the given fixture channels from a frame on, interleaved, as floats.
std::vector<float> recorded(const std::vector<std::uint64_t>& channels, std::uint64_t start, std::uint64_t frames,
                            const fixture::WavOptions& card) {
  const std::uint16_t bits = card.bits;
  const double scale = bits == 16 ? 32767.0 : bits == 24 ? 8388607.0 : 2147483648.0;
  std::vector<float> samples;
  for (std::uint64_t f = start; f < start + frames; ++f) {
    for (const auto c : channels) {
      samples.push_back(card.float_samples ? fixture::float_sample_value(c, f)
                                           : static_cast<float>(sample_value(c, f, bits) / scale));
    }
  }
  return samples;
}

// The samples of the channels heard, in the sink's layout for them; the sink's other channels
// must be silent.
std::vector<std::int16_t> heard_samples(const ChildRun& run, std::size_t channels) {
  const SinkLayout layout = sink_layout(channels);
  EXPECT_EQ(run.sink_channels, layout.channels) << "the sink's channels";
  if (run.sink_channels != layout.channels) return {};
  std::vector<std::int16_t> heard;
  std::size_t elsewhere = 0;
  for (std::size_t i = 0; i < run.played.size(); ++i) {
    const bool is_heard = std::count(layout.heard_at.begin(), layout.heard_at.end(), i % layout.channels) > 0;
    if (is_heard) {
      heard.push_back(run.played[i]);
    } else if (run.played[i] != 0) {
      ++elsewhere;
    }
  }
  EXPECT_EQ(elsewhere, 0u) << "samples of sound on the sink's other channels";
  return heard;
}

// Whether what was played is `expected` (all of it, or a beginning of it when `whole` is false).
void expect_played(const ChildRun& run, const std::vector<float>& expected, std::size_t channels, bool whole) {
  ASSERT_FALSE(run.played.empty()) << "nothing was played\n" << describe(run);
  const std::vector<std::int16_t> heard = heard_samples(run, channels);
  ASSERT_FALSE(heard.empty()) << describe(run);
  const std::string mismatch = played_mismatch(heard, expected, channels, whole);
  ASSERT_EQ(mismatch, "") << describe(run);
}

void expect_silence(const ChildRun& run) { EXPECT_TRUE(heard_nothing(run.played)) << describe(run); }

// A streamed preview's sound ends when a chunk is more than 100 ms late, as it should; where the
// host's timing alone can make the first chunk late, a stream's scenario gets more than one try:
// a fault that shows in every try still fails the test, and each failed try is named in the
// test's output.
template <typename Scenario>
void with_tries_for_a_stream(Scenario scenario) {
  const int tries = tries_for_a_stream();
  for (int done = 1; done < tries; ++done) {
    testing::TestPartResultArray failures;
    {
      const testing::ScopedFakeTestPartResultReporter intercept(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      scenario();
    }
    if (failures.size() == 0) return;
    std::cout << "try " << done << " of " << tries << " failed:\n" << failures.GetTestPartResult(0).message() << "\n";
  }
  scenario();
}

// The sink's size once it holds the given frames of the channels heard.
std::string sink_bytes(std::uint64_t frames, std::size_t channels) {
  return std::to_string(kSinkHeaderBytes + frames * sink_layout(channels).channels * 2);
}

// Steps that wait until a sound of the given frames has played to its end.
std::vector<std::string> played_to_the_end(std::uint64_t frames, std::size_t channels) {
  std::vector<std::string> steps = steps_before_waiting_for_the_end();
  steps.insert(steps.end(), {"wait_sink", sink_bytes(frames, channels), "settle"});
  return steps;
}

struct PlayCase {
  const char* name;
  fixture::WavOptions sd1;
  std::optional<fixture::WavOptions> sd2;
  std::vector<std::string> steps;
  std::vector<std::uint64_t> channels;  // fixture channels heard, in order
  std::uint64_t start;
  std::uint64_t frames;
};

void PrintTo(const PlayCase& c, std::ostream* out) { *out << c.name; }

class Playback : public testing::TestWithParam<PlayCase> {};

void play_in_order(const PlayCase& c) {
  fixture::TempDir dir;
  fixture::write_session(dir / "sd1", c.sd1);
  std::vector<std::string> args = {(dir / "sd1").string()};
  if (c.sd2) {
    fixture::write_session(dir / "sd2", *c.sd2);
    args.insert(args.end(), {"--sd2", (dir / "sd2").string()});
  }
  args.insert(args.end(), c.steps.begin(), c.steps.end());
  // The finished sink stays current with its idle output thread beside the playback thread.
  const auto to_the_end = played_to_the_end(c.frames, c.channels.size());
  args.insert(args.end(), to_the_end.begin(), to_the_end.end());
  args.insert(args.end(), {"threads", threads(2, 1)});

  const auto run = run_scenario(dir, ALSA_FILE_SINK_CONF, args);
  ASSERT_EQ(run.exit_code, 0) << describe(run);
  const auto commands = std::count_if(c.steps.begin(), c.steps.end(), [](const std::string& step) {
    return step == "track" || step == "frame" || step == "stream";
  });
  EXPECT_EQ(run.answers, std::vector<std::string>(commands, "null"));
  EXPECT_EQ(run.errors, "");
  expect_played(run, recorded(c.channels, c.start, c.frames, c.sd1), c.channels.size(), true);
}

TEST_P(Playback, PlaysTheRecordedSamplesInOrder) {
  const PlayCase& c = GetParam();
  if (std::ranges::find(c.steps, "stream") != c.steps.end()) {
    with_tries_for_a_stream([&] { play_in_order(c); });
  } else {
    play_in_order(c);
  }
}

const fixture::WavOptions kFourChannels{.channels = 4, .sample_rate = 8000, .bits = 24,
                                        .frames_per_file = {50000, 50000}};

INSTANTIATE_TEST_SUITE_P(
    Previews, Playback,
    testing::Values(
        PlayCase{"ten_seconds_of_one_channel", kFourChannels, {}, {"track", "2", "0", "-"}, {2}, 0, 80000},
        PlayCase{"pair_until_the_end_of_the_card", kFourChannels, {}, {"track", "0", "50", "StereoLeft"}, {0, 1}, 50000, 50000},
        PlayCase{"pair_on_the_last_channel_plays_it_alone", kFourChannels, {}, {"track", "3", "0", "StereoLeft"}, {3}, 0, 80000},
        PlayCase{"at_frame_plays_one_channel", kFourChannels, {}, {"frame", "1", "95000"}, {1}, 95000, 5000},
        PlayCase{"requests_in_quick_succession_leave_the_last",
                 kFourChannels, {}, {"track", "0", "0", "-", "stream", "1", "0", "StereoLeft", "frame", "2", "70000"},
                 {2}, 70000, 30000},
        PlayCase{"stream_from_the_second_file", kFourChannels, {}, {"stream", "1", "60000", "StereoLeft"}, {1, 2}, 60000, 40000},
        PlayCase{"second_card_by_its_own_length",
                 {.channels = 2, .sample_rate = 8000, .bits = 16, .frames_per_file = {30000}},
                 fixture::WavOptions{.channels = 2, .sample_rate = 8000, .bits = 16, .frames_per_file = {40000},
                                     .channel_offset = 2},
                 {"track", "2", "25", "StereoLeft"}, {2, 3}, 10000, 30000},
        PlayCase{"stream_on_the_second_card",
                 {.channels = 2, .sample_rate = 8000, .bits = 32, .frames_per_file = {30000}},
                 fixture::WavOptions{.channels = 2, .sample_rate = 8000, .bits = 32, .frames_per_file = {20000, 20000},
                                     .channel_offset = 2},
                 {"stream", "3", "100", "-"}, {3}, 100, 39900},
        PlayCase{"float_recording_plays_its_own_samples",
                 {.channels = 3, .sample_rate = 8000, .bits = 32, .float_samples = true,
                  .frames_per_file = {50000, 40000}},
                 {}, {"track", "1", "50", "StereoLeft"}, {1, 2}, 45000, 45000},
        PlayCase{"float_recording_streams_its_own_samples",
                 {.channels = 2, .sample_rate = 8000, .bits = 32, .float_samples = true, .extensible = true,
                  .frames_per_file = {30000, 20000}},
                 {}, {"stream", "0", "10000", "-"}, {0}, 10000, 40000},
        PlayCase{"thirty_two_channels_of_24_bit",
                 {.channels = 32, .sample_rate = 48000, .bits = 24, .frames_per_file = {250000, 250000}},
                 {}, {"track", "17", "0", "-"}, {17}, 0, 480000}),
    [](const testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });


// Long enough that a stop or a new preview always arrives while the stream still plays.
const fixture::WavOptions kLongStereo{.channels = 2, .sample_rate = 48000, .bits = 16,
                                      .frames_per_file = {1000000, 1000000, 1000000, 1000000}};

class PlaybackControl : public testing::Test {
 protected:
  void SetUp() override { fixture::write_session(dir_ / "sd1", kLongStereo); }
  ChildRun run(std::vector<std::string> steps) {
    steps.insert(steps.begin(), (dir_ / "sd1").string());
    return run_scenario(dir_, ALSA_FILE_SINK_CONF, steps);
  }
  fixture::TempDir dir_;
};

TEST_F(PlaybackControl, StopSilencesAStreamAndEndsItsFeeder) {
  // Only the playback thread is left once the sink and the feeder are gone.
  auto steps = steps_until_playing();
  steps.insert(steps.begin(), {"stream", "0", "0", "StereoLeft"});
  steps.insert(steps.end(), {"stop", "settle", "threads", threads(1, 0)});
  with_tries_for_a_stream([&] {
    const auto run = this->run(steps);
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_EQ(run.answers, (std::vector<std::string>{"null", "null"}));
    EXPECT_EQ(run.errors, "");
    expect_played(run, recorded({0, 1}, 0, 4000000, kLongStereo), 2, false);
  });
}

TEST_F(PlaybackControl, NewPreviewReplacesAStreamAndEndsItsFeeder) {
  // The sink file is started anew by each sink, so it holds the last sound alone.
  auto steps = steps_until_playing();
  steps.insert(steps.begin(), {"stream", "0", "0", "-"});
  steps.insert(steps.end(), {"track", "1", "0", "-"});
  const auto to_the_end = played_to_the_end(480000, 1);
  steps.insert(steps.end(), to_the_end.begin(), to_the_end.end());
  steps.insert(steps.end(), {"threads", threads(2, 1)});
  with_tries_for_a_stream([&] {
    const auto run = this->run(steps);
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_EQ(run.answers, (std::vector<std::string>{"null", "null"}));
    EXPECT_EQ(run.errors, "");
    expect_played(run, recorded({1}, 0, 480000, kLongStereo), 1, true);
  });
}

TEST_F(PlaybackControl, StopWithNothingPlayingChangesNothing) {
  const auto run = this->run({"stop", "stop", "threads", threads(1, 0)});
  ASSERT_EQ(run.exit_code, 0) << describe(run);
  EXPECT_EQ(run.answers, (std::vector<std::string>{"null", "null"}));
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(run.played.empty());
}

TEST_F(PlaybackControl, UnplayableRequestsLeaveSilenceAndTheThreadServing) {
  // A rate of 0 cannot make a sink; an empty buffer plays nothing; the next preview plays.
  const auto rejected = this->run({"buffer", "0", "100", "buffer", "8000", "0", "settle", "threads", threads(2, 1)});
  ASSERT_EQ(rejected.exit_code, 0) << describe(rejected);
  EXPECT_EQ(rejected.answers, (std::vector<std::string>{"null", "null"}));
  EXPECT_EQ(rejected.errors, "Failed to create audio sink: Invalid sample rate\n");
  expect_silence(rejected);

  std::vector<std::string> steps = {"buffer", "0", "100", "frame", "0", "3999000"};
  const auto to_the_end = played_to_the_end(1000, 1);
  steps.insert(steps.end(), to_the_end.begin(), to_the_end.end());
  steps.insert(steps.end(), {"threads", threads(2, 1)});
  const auto recovered = this->run(steps);
  ASSERT_EQ(recovered.exit_code, 0) << describe(recovered);
  EXPECT_EQ(recovered.errors, "Failed to create audio sink: Invalid sample rate\n");
  expect_played(recovered, recorded({0}, 3999000, 1000, kLongStereo), 1, true);
}

TEST_F(PlaybackControl, FeederFailuresAreOneLineAndSilence) {
  struct Case {
    std::vector<std::string> steps;
    std::string error_start;
  };
  for (const Case& c : {Case{{"stream", "1", "4000000", "-"},
                             "Streaming feeder: seek to frame 4000000 failed: IO error: Frame 4000000 is beyond "
                             "total frames 4000000\n"},
                        Case{{"delete_files", "stream", "0", "0", "StereoLeft"}, "Streaming feeder: open failed: "}}) {
    auto steps = c.steps;
    // The stream's source ends at once; its finished sink stays current.
    steps.insert(steps.end(), {"settle", "threads", threads(2, 1)});
    const auto run = this->run(steps);
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_EQ(run.answers, std::vector<std::string>{"null"});
    EXPECT_TRUE(run.errors.starts_with(c.error_start)) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    expect_silence(run);
  }
}

TEST_F(PlaybackControl, WithoutAnOutputDeviceEveryPreviewFailsAfterOneLine) {
  const auto run = run_scenario(dir_, ALSA_NO_DEVICE_CONF,
                                {(dir_ / "sd1").string(), "wait_closed", "track", "0", "0", "-", "frame", "1", "0",
                                 "stream", "0", "0", "StereoLeft", "stop", "track", "5", "0", "-", "load", "track",
                                 "1", "0", "StereoLeft", "stop"});
  ASSERT_EQ(run.exit_code, 0) << describe(run);
  // A later load keeps the ended player and starts no other.
  const std::string closed = "Audio playback error: Audio thread error: sending on a closed channel";
  EXPECT_EQ(run.answers, (std::vector<std::string>{closed, closed, closed, closed,
                                                   "Validation error: Channel index 5 out of range", "loaded",
                                                   closed, closed}));
  EXPECT_EQ(run.errors, "Failed to open audio output: No default output device\n");
}

}  // namespace
}  // namespace veldrane
