// Wine's sound driver runs in the Unix side of the child, which keeps the Unix environment the
// wine run started with, not the one given to the child, but starts in the child's current
// folder: the wine run names the ALSA configuration relative to it (WINE_ALSA_CONFIG, see
// tests/audio/CMakeLists.txt), and each scenario runs in its test's folder, which holds a
// configuration naming the chosen one and the sink file there.
#include "playback_host.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace veldrane::testing_support {

std::optional<SinkLayout> layout_set_by_the_host(std::size_t heard) {
  // PortAudio's MME host gives a mono stream the front-centre speaker, which wine's ALSA driver
  // places fifth, in ALSA's order (front left and right, rear left and right, centre), with
  // silence on the other four.
  if (heard == 1) return SinkLayout{5, {4}};
  return std::nullopt;
}

// Wine's sound driver runs two threads of its own for each open stream.
std::size_t system_threads_per_sink() { return 2; }

double sample_step() { return 1.0 / 32766.0; }

// PortAudio's MME host takes 16-bit samples only and converts ours itself: scaled by 32766, with
// a triangular dither of under one step added, truncated. Wine passes those on untouched, so a
// played sample lies within two steps of 32766 times the recorded one (and a little float
// rounding).
bool close_enough(std::int16_t played, float expected) {
  return std::abs(played - 32766.0 * static_cast<double>(expected)) < 2.01;
}

// Wine's driver plays in real time and feeds the device silence whenever the stream's buffer runs
// dry, which a busy machine makes happen mid-sound too. So the sink holds the recording's frames
// in order, with runs of silent frames before, between and after them; each silent run is taken
// as that many of the recording's next frames as are silent too and let the frame after the run
// match, and as inserted silence for the rest.
std::string played_mismatch(const std::vector<std::int16_t>& heard, const std::vector<float>& expected,
                            std::size_t channels, bool whole) {
  const std::size_t played_frames = heard.size() / channels;
  const std::size_t expected_frames = expected.size() / channels;
  const auto matches = [&](std::size_t p, std::size_t e) {
    for (std::size_t c = 0; c < channels; ++c) {
      if (!close_enough(heard[p * channels + c], expected[e * channels + c])) return false;
    }
    return true;
  };
  const auto silent = [&](std::size_t p) {
    return std::all_of(heard.begin() + p * channels, heard.begin() + (p + 1) * channels,
                       [](std::int16_t s) { return s == 0; });
  };
  std::size_t p = 0;
  std::size_t e = 0;
  while (p < played_frames && e < expected_frames) {
    if (!silent(p)) {
      if (!matches(p, e)) {
        return "frame " + std::to_string(e) + " of the recording, channel 0: played " +
               std::to_string(heard[p * channels] * sample_step()) + ", recorded " +
               std::to_string(expected[e * channels]);
      }
      ++p;
      ++e;
      continue;
    }
    std::size_t run_end = p;
    while (run_end < played_frames && silent(run_end)) ++run_end;
    std::size_t own = 0;
    while (own < run_end - p && e + own < expected_frames && matches(p + own, e + own)) ++own;
    for (; own > 0; --own) {
      if (run_end == played_frames || e + own == expected_frames || matches(run_end, e + own)) break;
    }
    p = run_end;
    e += own;
  }
  if (e == 0) return "the recording's samples were not found in the sink";
  if (whole) {
    if (e != expected_frames) {
      return "frames of the recording played: " + std::to_string(e) + " of " + std::to_string(expected_frames);
    }
    for (; p < played_frames; ++p) {
      if (!silent(p)) return "sound after the end, at frame " + std::to_string(p);
    }
  } else if (e >= expected_frames) {
    return "the whole sound was played";
  }
  return "";
}

// Wine's driver feeds an open stream's device silence.
bool heard_nothing(const std::vector<std::int16_t>& played) {
  return std::all_of(played.begin(), played.end(), [](std::int16_t s) { return s == 0; });
}

// A streamed preview's sound ends when a chunk is more than 100 ms late, as it should; under wine
// on a busy machine the first chunk now and then is, and the stream plays nothing.
int tries_for_a_stream() { return 3; }

// Wine's driver starts each stream with silence, and adds more wherever the stream runs dry.
std::vector<std::string> steps_until_playing() { return {"wait_sound"}; }

// The sink's size counts wine's silence too, and silence alone settles it: the sound must have
// begun first.
std::vector<std::string> steps_before_waiting_for_the_end() { return {"wait_sound"}; }

ScenarioFolder::ScenarioFolder(const std::filesystem::path& folder, const std::string& alsa_conf,
                               const std::filesystem::path& sink)
    : previous_(std::filesystem::current_path()) {
  std::ofstream(folder / WINE_ALSA_CONFIG) << "<" << alsa_conf << ">\n"
                                           << "pcm.ci_sink_file.!file \"" << sink.filename().string() << "\"\n";
  std::filesystem::current_path(folder);
}

ScenarioFolder::~ScenarioFolder() { std::filesystem::current_path(*previous_); }

}  // namespace veldrane::testing_support
