#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/updater/https_fetch.h"
#include "shell/updater/install.h"
#include "shell/updater/manifest.h"
#include "shell/updater/update_error.h"

namespace veldrane::shell::updater {

// Where releases come from and what vouches for them.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // release manifest URLs, tried in order; none: no checks
  std::string public_key;              // base64 of a minisign public key file
  std::optional<std::string> ca_file;  // trusted CAs in place of the system's store
};

// Reads the configuration's settings ({"endpoints": [...], "pubkey": "..."}); a build made
// without an update endpoint has an empty list and an empty key. Only under
// automation do VELDRANE_UPDATE_ENDPOINT, VELDRANE_UPDATE_PUBKEY and VELDRANE_UPDATE_CA_FILE
// (read through `environment`) replace the endpoint, the key and the trusted CAs, so tests can
// point the application at a local server; plain http stays refused even then.
UpdateResult<UpdaterSettings> read_updater_settings(
    std::string_view settings_json, bool automation,
    const std::function<const char*(const char*)>& environment = [](const char* name) { return std::getenv(name); });

// The platform key this build looks for in a manifest, e.g. "linux-x86_64".
std::string_view current_platform();

struct UpdaterConfig {
  UpdaterSettings settings;
  std::string current_version;         // the running version, "1.1.1"
  std::string platform;                // the manifest's platform key
  std::filesystem::path install_path;  // the executable a release replaces
  FetchLimits limits;
  // A manifest's whole fetch, redirects included, must end within this.
  std::chrono::seconds manifest_deadline{30};
};

// A newer release found by a check. `handle` names it in the later calls.
struct UpdateInfo {
  std::uint64_t handle;
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

// Told how a release download goes: started (size when announced), then chunks, then finished.
struct DownloadObserver {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// Checks for, downloads, verifies and installs releases. Every call blocks on the network or
// the disk: run them off the UI thread. Calls may come from different threads at once.
class Updater {
 public:
  // Opens the install folder now, once (see InstallTarget).
  explicit Updater(UpdaterConfig config);

  // A newer release than the running version, or nothing. Without an endpoint nothing is asked
  // of the network and the answer is nothing.
  UpdateResult<std::optional<UpdateInfo>> check();
  // Downloads the release and verifies its signature, which must vouch for the version the
  // manifest offered, newer than the running one; keeps it in memory for install.
  UpdateResult<void> download(std::uint64_t handle, const DownloadObserver& observer);
  // Installs a release that `download` has verified.
  UpdateResult<void> install(std::uint64_t handle);
  UpdateResult<void> download_and_install(std::uint64_t handle, const DownloadObserver& observer);

  // Removes the partial updates that earlier runs left beside the executable.
  std::size_t remove_leftover_updates() const { return target_.remove_leftovers(); }
  // Ends every transfer under way and refuses later ones: the application is closing.
  void cancel() { cancelled_ = true; }

  const std::filesystem::path& install_path() const { return config_.install_path; }

 private:
  struct Pending {
    ReleaseManifest release;
    std::shared_ptr<const std::string> verified;  // the downloaded release once its signature holds
  };

  UpdateResult<ReleaseManifest> release_for(std::uint64_t handle);
  // The release's bytes, downloaded and checked against its signature.
  UpdateResult<std::string> fetch_verified(std::uint64_t handle, const DownloadObserver& observer);
  FetchOptions fetch_options(std::uint64_t max_bytes, std::optional<std::chrono::seconds> deadline) const;

  const UpdaterConfig config_;
  const InstallTarget target_;
  std::atomic<bool> cancelled_ = false;
  std::mutex mutex_;
  std::map<std::uint64_t, Pending> pending_;  // guarded by mutex_
  std::uint64_t next_handle_ = 1;              // guarded by mutex_
};

}  // namespace veldrane::shell::updater
