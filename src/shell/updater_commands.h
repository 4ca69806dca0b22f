#pragma once

#include <filesystem>

#include "shell/bridge.h"
#include "shell/command_thread.h"
#include "shell/updater/updater.h"

namespace veldrane::shell {

// The updater's commands for the page: "updater|check", "updater|download", "updater|install"
// and "updater|download_and_install". Each call's network and disk work runs on a thread of its
// own, so the window never waits for it and no call waits behind another held up by a slow
// server; answers and download events reach the page through the bridge, which hands them to the
// main thread. On creation the service removes the partial updates that earlier runs left.
class UpdaterService {
 public:
  explicit UpdaterService(updater::UpdaterConfig config);
  ~UpdaterService();  // ends the transfers under way, then waits for their calls to answer
  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  // The download commands send their events on the onEvent channel of the calling page.
  void add_commands(PlatformCommands& commands);

  const std::filesystem::path& install_path() const { return updater_.install_path(); }

 private:
  updater::Updater updater_;
  ThreadPerJob calls_;  // last: joined first, while the updater still exists
};

}  // namespace veldrane::shell
