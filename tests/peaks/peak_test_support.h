#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "peak_cache/cache_dir.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "session/session.h"
#include "session_fixture.h"

namespace veldrane::peaks_test {

// A session record over fixture files, made without the session loader.
inline Session make_session(const std::filesystem::path& sd1, const fixture::WavOptions& options,
                            const std::filesystem::path& sd2 = {}, const fixture::WavOptions* sd2_options = nullptr) {
  Session session;
  session.sd1_folder = sd1;
  session.sd1_files = fixture::write_session(sd1, options);
  session.format.sample_rate = options.sample_rate;
  session.format.channels = options.channels;
  session.format.bits_per_sample = options.bits;
  session.format.block_align = static_cast<std::uint16_t>(options.channels * (options.bits / 8));
  session.format.format_tag = options.float_samples ? 3 : 1;
  session.format.data_offset = 44;
  session.format.data_len = options.frames_per_file.empty() ? 0 : options.frames_per_file[0] * session.format.block_align;
  for (auto frames : options.frames_per_file) session.sd1_total_frames += frames;
  session.total_channels = options.channels;
  if (sd2_options) {
    session.sd2_folder = sd2;
    session.sd2_files = fixture::write_session(sd2, *sd2_options);
    for (auto frames : sd2_options->frames_per_file) session.sd2_total_frames += frames;
    session.total_channels = static_cast<std::uint16_t>(2 * options.channels);
  }
  session.tracks = default_track_list(0, session.total_channels);
  return session;
}

// What load_session does to the shared state: a new session, then empty peak data.
inline void install_session(AppState& state, Session session) {
  auto held = state.session.lock();
  **held = std::move(session);
  auto peaks = state.peaks.lock();
  **peaks = PeakState{};
}

// Keeps every record it is sent; can be told to refuse them, or to run a hook on each.
class RecordingChannel : public ProgressChannel {
 public:
  bool send(std::string json_record) noexcept override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(json_record);
      hook = hook_;
      if (refuse_) return false;
    }
    if (hook) hook(json_record);
    return true;
  }
  std::vector<std::string> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  void refuse() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = true;
  }
  void on_send(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
  bool refuse_ = false;
  std::function<void(const std::string&)> hook_;
};

// Points the per-user cache folder at a fresh temporary folder for the test's lifetime
// (XDG_CACHE_HOME, LOCALAPPDATA on Windows), so tests running side by side never share it.
class CacheHome {
 public:
  CacheHome() {
    const char* old = std::getenv(variable());
    if (old) old_ = old;
    set_environment(variable(), dir_.path().string());
  }
  ~CacheHome() { set_environment(variable(), old_); }
  std::filesystem::path app_dir() const { return dir_.path() / "com.veldrane.app"; }

 private:
  static const char* variable() {
    return native_path_syntax() == PathSyntax::Windows ? "LOCALAPPDATA" : "XDG_CACHE_HOME";
  }

  fixture::TempDir dir_;
  std::optional<std::string> old_;
};

// The record a progress message must be, written out by hand.
inline std::string progress_json(std::uint32_t channel, const std::string& stage, std::uint64_t done,
                                 std::uint64_t total, const std::string& percent, bool hit) {
  return "{\"channel_index\":" + std::to_string(channel) + ",\"stage\":\"" + stage +
         "\",\"frames_done\":" + std::to_string(done) + ",\"total_frames\":" + std::to_string(total) +
         ",\"percent\":" + percent + ",\"cache_hit\":" + (hit ? "true" : "false") + "}";
}

// Decodes a fixture integer the way the recorder's samples are meant to be read.
inline float expected_decode(std::int32_t value, std::uint16_t bits) {
  switch (bits) {
    case 16: return static_cast<float>(value) / 32767.0f;
    case 24: return static_cast<float>(value) / 8388607.0f;
    case 32: return static_cast<float>(value) * (1.0f / 2147483648.0f);
    default: return 0.0f;
  }
}

}  // namespace veldrane::peaks_test
