/*
 * Host hooks for playback tests on POSIX, where the sink holds 16-bit samples and each one step
 * stands for 1/32768. played_mismatch first calls find_start to skip the silence the device may
 * put first. It then compares from that point and returns an empty string on a match, or a
 * sentence naming the first difference. The other hooks give fixed answers: no host-set layout, no
 * extra system threads, one try per stream, and the steps "wait_sink" and "40000" before playing.
 * ScenarioFolder does nothing here.
 */
#include "playback_host.h"

#include <algorithm>
#include <cmath>

namespace veldrane::testing_support {

namespace {

// The index in `played` where `expected` begins: the device may put silence first, so the first
// non-silent sample is matched against the first expected ones.
std::optional<std::size_t> find_start(const std::vector<std::int16_t>& played, const std::vector<float>& expected,
                                      std::size_t channels) {
  std::size_t first = 0;
  while (first < played.size() && played[first] == 0) ++first;
  // Rounds the first non-zero sample down to a frame boundary; with 2 channels, index 5 becomes 4.
  first -= first % channels;
  // Steps back one frame at a time, because the recording may itself open with silent frames that
  // the device's leading silence hides.
  for (std::size_t skipped = 0; skipped <= first && skipped < expected.size(); skipped += channels) {
    const std::size_t at = first - skipped;
    std::size_t n = 0;
    while (n < 64 * channels && at + n < played.size() && n < expected.size() && close_enough(played[at + n], expected[n])) ++n;
    // A start is accepted only when the first 64 frames all agree, or fewer frames when the sink
    // or the recording runs out first.
    if (n == std::min({64 * channels, played.size() - at, expected.size()})) return at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SinkLayout> layout_set_by_the_host(std::size_t) { return std::nullopt; }

std::size_t system_threads_per_sink() { return 0; }

double sample_step() { return 1.0 / 32768.0; }

bool close_enough(std::int16_t played, float expected) {
  // Allows just over one step either way; for a recorded 0.5 (16384 steps), 16383 to 16385 pass
  // and 16382 fails.
  return std::abs(played * sample_step() - static_cast<double>(expected)) <= sample_step() * 1.001;
}

std::string played_mismatch(const std::vector<std::int16_t>& heard, const std::vector<float>& expected,
                            std::size_t channels, bool whole) {
  const auto start = find_start(heard, expected, channels);
  if (!start) return "the recording's samples were not found in the sink";
  const std::size_t available = heard.size() - *start;
  if (whole) {
    if (available < expected.size()) {
      return "only " + std::to_string(available) + " of the recording's " + std::to_string(expected.size()) +
             " samples were played";
    }
    // For a whole playback, any non-zero sample past the recording's end is an error.
    for (std::size_t i = *start + expected.size(); i < heard.size(); ++i) {
      if (heard[i] != 0) return "sound after the end, at sample " + std::to_string(i - *start);
    }
  } else if (available >= expected.size()) {
    return "the whole sound was played";
  }
  const std::size_t compared = std::min(available, expected.size());
  for (std::size_t i = 0; i < compared; ++i) {
    if (!close_enough(heard[*start + i], expected[i])) {
      return "sample " + std::to_string(i) + " (frame " + std::to_string(i / channels) + ", channel " +
             std::to_string(i % channels) + "): played " + std::to_string(heard[*start + i] * sample_step()) +
             ", recorded " + std::to_string(expected[i]);
    }
  }
  // An empty string means the played samples matched.
  return "";
}

bool heard_nothing(const std::vector<std::int16_t>& played) { return played.empty(); }

int tries_for_a_stream() { return 1; }

std::vector<std::string> steps_until_playing() { return {"wait_sink", "40000"}; }

std::vector<std::string> steps_before_waiting_for_the_end() { return {}; }

ScenarioFolder::ScenarioFolder(const std::filesystem::path&, const std::string&, const std::filesystem::path&) {}

ScenarioFolder::~ScenarioFolder() = default;

}  // namespace veldrane::testing_support
