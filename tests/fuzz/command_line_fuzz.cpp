// One input line of the command harness through the dispatcher. Only commands that write nothing
// and start nothing (no file, no file manager, no audio device) are in the table: a fuzzed path
// must not become a file. Without load_session, the session commands meet no session.
#include <algorithm>
#include <array>
#include <string_view>

#include "bridge.h"
#include "fuzz_support.h"

namespace {

constexpr std::array<std::string_view, 12> kWriting = {
    "export_tracks",   "reveal_in_finder", "save_preset",      "save_snapshot",
    "delete_snapshot", "rename_snapshot",  "preview_track",    "preview_at_frame",
    "preview_at_frame_streaming", "stop_preview", "ensure_peak_cache_for_channel", "load_session"};

const std::vector<veldrane::CommandEntry>& reading_commands() {
  static const auto table = [] {
    std::vector<veldrane::CommandEntry> kept;
    for (const auto& entry : veldrane::command_table()) {
      if (std::find(kWriting.begin(), kWriting.end(), entry.name) == kWriting.end()) kept.push_back(entry);
    }
    return kept;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldrane;
  static AppState state;
  static Runtime runtime(1, 1);
  bridge::CommandHarness harness(state, runtime, [](std::string_view) { return true; }, reading_commands());
  harness.handle_line(fuzz::as_text(data, size));
  harness.finish();
  return 0;
}
