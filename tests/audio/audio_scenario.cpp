// Runs one playback scenario against the real player in a process of its own, so that each
// scenario starts PortAudio afresh with the output device its environment selects.
//
//   audio_scenario SD1 [--sd2 SD2] STEP...
//
// Steps (each command step prints its answer, "null" or the error text, as one line on stdout):
//   track CH PERCENT MODE|-    preview_track
//   frame CH START             preview_at_frame
//   stream CH START MODE|-     preview_at_frame_streaming
//   stop                       stop_preview
//   load                       load_session again with the same folders
//   buffer RATE N              queue N samples of one channel at RATE directly on the player
//   wait_sink BYTES            wait until ALSA_SINK_FILE holds at least BYTES
//   wait_sound                 wait until ALSA_SINK_FILE holds a sample that is not silent
//   settle                     wait until ALSA_SINK_FILE stops growing (under wine: grows by
//                              silence alone)
//   wait_closed                wait until the playback thread refuses commands
//   delete_files               delete the first card's WAV files
//   threads N                  wait until N threads run beside those at start
// The session is loaded with load_session, which starts the player. After the last step the
// player is released; the process exits 0 once its threads have ended.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "audio/audio_player.h"
#include "commands/app_state.h"
#include "commands/preview_commands.h"
#include "commands/session_commands.h"
#include "thread_count.h"

namespace {

using namespace veldrane;
using Clock = std::chrono::steady_clock;
using testing_support::thread_count;

std::uintmax_t sink_size() {
  const char* path = std::getenv("ALSA_SINK_FILE");
  std::error_code error;
  const auto size = path ? std::filesystem::file_size(path, error) : 0;
  return error ? 0 : size;
}

// The sink's bytes from `from` to `to`, if they can be read.
std::optional<std::vector<char>> sink_bytes(std::uintmax_t from, std::uintmax_t to) {
  std::ifstream in(std::getenv("ALSA_SINK_FILE"), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<char> bytes(to - from);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::nullopt;
  return bytes;
}

#ifdef _WIN32
bool silent_between(std::uintmax_t from, std::uintmax_t to) {
  const auto bytes = sink_bytes(from, to);
  return bytes && std::all_of(bytes->begin(), bytes->end(), [](char b) { return b == 0; });
}
#endif

template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void answer(const VoidResult& result) { std::cout << (result ? "null" : result.error().full_text()) << std::endl; }

std::optional<std::string> mode_arg(const std::string& text) {
  if (text == "-") return std::nullopt;
  return text;
}

int fail_step(const std::string& what) {
  std::cout << "step failed: " << what << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A sanitizer starts a helper thread along with the first thread of the program: start one
  // first so that it is counted in the baseline.
  std::thread([] {}).join();
#ifdef _WIN32
  // Wine's sound system starts a thread with PortAudio's first start-up that lives as long as the
  // process: it is started before the count too.
  (void)AudioOutput::open_default();
#endif
  const std::size_t baseline_threads = thread_count();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return fail_step("no session folder");
  std::optional<std::filesystem::path> sd2;
  std::size_t i = 1;
  if (args.size() > 2 && args[1] == "--sd2") {
    sd2 = args[2];
    i = 3;
  }
  std::optional<std::string> sd2_text;
  if (sd2) sd2_text = sd2->string();

  {
    AppState state;
    // Loading the first session starts the player.
    auto loaded = load_session(state, args[0], sd2_text);
    if (!loaded) return fail_step(loaded.error().full_text());

    for (; i < args.size(); ++i) {
      const std::string& step = args[i];
      auto next = [&] { return args.at(++i); };
      if (step == "track") {
        const auto channel = std::stoull(next());
        const double percent = std::stod(next());
        answer(preview_track(state, channel, percent, mode_arg(next())));
      } else if (step == "frame") {
        const auto channel = std::stoull(next());
        answer(preview_at_frame(state, channel, std::stoull(next())));
      } else if (step == "stream") {
        const auto channel = std::stoull(next());
        const auto start = std::stoull(next());
        answer(preview_at_frame_streaming(state, channel, start, mode_arg(next())));
      } else if (step == "load") {
        auto again = load_session(state, args[0], sd2_text);
        std::cout << (again ? "loaded" : again.error().full_text()) << std::endl;
      } else if (step == "stop") {
        answer(stop_preview(state));
      } else if (step == "buffer") {
        const auto rate = static_cast<std::uint32_t>(std::stoul(next()));
        std::vector<float> samples(std::stoull(next()), 0.25f);
        answer(send_play_buffer(***state.player.lock(), std::move(samples), 1, rate));
      } else if (step == "wait_sink") {
        const auto bytes = std::stoull(next());
        if (!wait_for([&] { return sink_size() >= bytes; }, std::chrono::seconds(30))) {
          return fail_step("sink holds " + std::to_string(sink_size()) + " bytes, not " + std::to_string(bytes));
        }
      } else if (step == "wait_sound") {
        constexpr std::uintmax_t kHeaderBytes = 44;
        std::uintmax_t checked = kHeaderBytes;
        const bool heard = wait_for(
            [&] {
              const auto size = sink_size();
              if (size < checked) checked = kHeaderBytes;  // a new sink started the file anew
              if (size <= checked) return false;
              const auto bytes = sink_bytes(checked, size);
              if (!bytes) return false;
              if (std::any_of(bytes->begin(), bytes->end(), [](char b) { return b != 0; })) return true;
              checked = size;
              return false;
            },
            std::chrono::seconds(30));
        if (!heard) {
          return fail_step("no sound reached the sink: " + std::to_string(sink_size()) + " bytes, " +
                           std::to_string(checked) + " of them silent");
        }
      } else if (step == "settle") {
        auto last = sink_size();
        auto stable_since = Clock::now();
        wait_for(
            [&] {
              const auto now = sink_size();
              if (now != last) {
#ifdef _WIN32
                // Wine's sound driver feeds an open stream's device silence for as long as it is open.
                if (now < last || !silent_between(last, now)) stable_since = Clock::now();
#else
                stable_since = Clock::now();
#endif
                last = now;
              }
              return Clock::now() - stable_since > std::chrono::milliseconds(300);
            },
            std::chrono::seconds(30));
      } else if (step == "wait_closed") {
        if (!wait_for([&] { return !stop_preview(state); }, std::chrono::seconds(10))) {
          return fail_step("the playback thread still accepts commands");
        }
      } else if (step == "delete_files") {
        for (const auto& file : (**state.session.lock())->sd1_files) std::filesystem::remove(file);
      } else if (step == "threads") {
        const auto extra = std::stoull(next());
        if (!wait_for([&] { return thread_count() == baseline_threads + extra; }, std::chrono::seconds(10))) {
          return fail_step("threads: " + std::to_string(thread_count() - baseline_threads) + " running beside " +
                           std::to_string(baseline_threads) + ", expected " + std::to_string(extra));
        }
      } else {
        return fail_step("unknown step " + step);
      }
    }
  }
  if (!wait_for([&] { return thread_count() == baseline_threads; }, std::chrono::seconds(10))) {
    return fail_step("threads left running after the player was released");
  }
  return 0;
}
