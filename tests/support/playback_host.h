#pragma once

// How the host's sound path shows a played sound in the playback tests' ALSA file sink. On Linux
// PortAudio writes the player's samples to ALSA as they are; the Windows build runs under wine,
// whose sound driver plays in real time through PortAudio's MME host and adds silence and
// threads of its own. Each host has its part in posix/ or windows/.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veldrane::testing_support {

// Where the channels heard sit in the sink's frames.
struct SinkLayout {
  std::size_t channels;
  std::vector<std::size_t> heard_at;
};

// The sink's layout for a sound of `heard` channels where the host does not simply put them
// first, in order.
std::optional<SinkLayout> layout_set_by_the_host(std::size_t heard);

// The threads the system runs for each open sink, beside the player's own.
std::size_t system_threads_per_sink();

// One sound sample step of the sink, as a fraction of full scale.
double sample_step();

// Whether a sample of the sink is the recorded float sample, played.
bool close_enough(std::int16_t played, float expected);

// Matches the heard samples against the recording: all of it (`whole`) or a beginning of it,
// with what the host adds around and between. Empty when they match; else what differs.
std::string played_mismatch(const std::vector<std::int16_t>& heard, const std::vector<float>& expected,
                            std::size_t channels, bool whole);

// Whether the sink shows that nothing was heard.
bool heard_nothing(const std::vector<std::int16_t>& played);

// Runs of a streamed scenario that may fail for the host's timing alone before one counts.
int tries_for_a_stream();

// The scenario steps that wait until a sound has begun to play, and those that come first when
// waiting for the sink to hold a sound to its end.
std::vector<std::string> steps_until_playing();
std::vector<std::string> steps_before_waiting_for_the_end();

// Prepares `folder` for one scenario run with the ALSA configuration `alsa_conf` and the sink
// file `sink` inside it, for as long as the object lives.
class ScenarioFolder {
 public:
  ScenarioFolder(const std::filesystem::path& folder, const std::string& alsa_conf, const std::filesystem::path& sink);
  ~ScenarioFolder();
  ScenarioFolder(const ScenarioFolder&) = delete;
  ScenarioFolder& operator=(const ScenarioFolder&) = delete;

 private:
  std::optional<std::filesystem::path> previous_;  // the current folder to go back to
};

}  // namespace veldrane::testing_support
