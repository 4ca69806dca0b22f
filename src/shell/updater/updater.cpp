/*
 * Reads the updater settings and takes a release from check to install through Updater. check
 * fetches a manifest and, when it offers a newer version, stores it in pending_ under a fresh
 * handle. download and download_and_install fetch the release bytes and verify key, signature and
 * signed version in fetch_verified. download then keeps the bytes on the handle for install, while
 * download_and_install installs them at once. mutex_ guards pending_ and next_handle_ and is held
 * only around map work, never across a fetch or an install. Each fetch receives a pointer to
 * cancelled_, so cancel() reaches transfers already under way.
 */
#include "shell/updater/updater.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "shell/updater/minisign.h"

namespace veldrane::shell::updater {

namespace {

// A manifest is a few hundred bytes; anything near this is not one.
constexpr std::uint64_t kManifestMaxBytes = std::uint64_t{1} << 20;

// Progress is reported in chunks of at least this size or after this pause, so a fast download
// does not flood the page with one event per network read.
constexpr std::uint64_t kProgressChunkBytes = 64 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Gathers the network's reads into progress chunks.
class ProgressBatcher {
 public:
  // Keeps a reference to the observer, so the batcher must not outlive it; fetch_verified creates
  // both in the same call.
  explicit ProgressBatcher(const DownloadObserver& observer) : observer_(observer) {}

  void add(std::uint64_t bytes) {
    pending_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    // A chunk is sent once 64 KiB have gathered or 100 ms have passed since the last flush. For
    // example, 16 KiB reads flush on the fourth read (65536 >= 65536), unless 100 ms pass first.
    if (pending_ >= kProgressChunkBytes || now - last_ >= kProgressInterval) {
      flush();
      last_ = now;
    }
  }

  void flush() {
    // Skipping an empty batch means the observer never receives a zero-length progress chunk.
    if (pending_ == 0) return;
    if (observer_.progress) observer_.progress(pending_);
    pending_ = 0;
  }

 private:
  const DownloadObserver& observer_;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

UpdateResult<UpdaterSettings> read_updater_settings(std::string_view settings_json, bool automation,
                                                    const std::function<const char*(const char*)>& environment) {
  const auto parsed = nlohmann::json::parse(settings_json, nullptr, false);
  // With exceptions turned off, malformed JSON yields a discarded value instead of throwing, and
  // it is reported as a settings error.
  if (parsed.is_discarded() || !parsed.is_object()) return tl::unexpected(settings_error("not a JSON object"));
  UpdaterSettings settings;
  auto endpoints = parsed.find("endpoints");
  if (endpoints == parsed.end() || !endpoints->is_array()) {
    return tl::unexpected(settings_error("\"endpoints\" must be a list of URLs"));
  }
  // A single non-string entry refuses the whole settings. An empty list is accepted, and check()
  // then answers nothing without using the network.
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return tl::unexpected(settings_error("\"endpoints\" must be a list of URLs"));
    settings.endpoints.push_back(endpoint.get<std::string>());
  }
  auto key = parsed.find("pubkey");
  if (key == parsed.end() || !key->is_string()) return tl::unexpected(settings_error("\"pubkey\" must be a text"));
  settings.public_key = key->get<std::string>();

  if (automation) {
    auto value = [&](const char* name) -> std::optional<std::string> {
      const char* found = environment(name);
      // An unset or empty variable counts as absent, so an empty value never blanks out a
      // configured setting.
      if (found == nullptr || *found == '\0') return std::nullopt;
      return std::string(found);
    };
    // The endpoint variable replaces the whole list with its one URL.
    if (auto endpoint = value("VELDRANE_UPDATE_ENDPOINT")) settings.endpoints = {*endpoint};
    if (auto public_key = value("VELDRANE_UPDATE_PUBKEY")) settings.public_key = *public_key;
    if (auto ca_file = value("VELDRANE_UPDATE_CA_FILE")) settings.ca_file = *ca_file;
  }
  return settings;
}

std::string_view current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// config_ is declared before target_, so it is initialised first. target_ must read
// config_.install_path because `config` has already been moved from.
Updater::Updater(UpdaterConfig config) : config_(std::move(config)), target_(config_.install_path) {}

FetchOptions Updater::fetch_options(std::uint64_t max_bytes, std::optional<std::chrono::seconds> deadline) const {
  // Every fetch shares the cancelled_ flag. The size limit is the smaller of the configured one
  // and the caller's, so a manifest is capped at 1 MiB even when the limits allow more.
  FetchOptions options{config_.settings.ca_file, config_.limits, deadline, &cancelled_};
  options.limits.max_bytes = std::min(options.limits.max_bytes, max_bytes);
  return options;
}

UpdateResult<std::optional<UpdateInfo>> Updater::check() {
  if (config_.settings.endpoints.empty()) return std::optional<UpdateInfo>();
  const auto running = parse_semver(config_.current_version);
  // The running version is checked before any fetch, so a bad version string fails without using
  // the network.
  if (!running) return tl::unexpected(settings_error("the running version is not a semantic version"));

  std::optional<UpdateError> failure;
  // Endpoints are tried in order, and a fetch or manifest failure moves on to the next. The first
  // valid manifest decides the answer, even when it offers nothing newer.
  for (const auto& endpoint : config_.settings.endpoints) {
    auto body = fetch_https(endpoint, fetch_options(kManifestMaxBytes, config_.manifest_deadline));
    if (!body) {
      failure = std::move(body.error());
      continue;
    }
    auto manifest = parse_manifest(*body, config_.platform);
    if (!manifest) {
      failure = std::move(manifest.error());
      continue;
    }
    // An equal or older release answers nothing, and no handle is made.
    if (compare_semver(manifest->semver, *running) <= 0) return std::optional<UpdateInfo>();

    std::lock_guard<std::mutex> lock(mutex_);
    // Handles start at 1 and only grow. Each newer-release check adds an entry, and only a
    // successful install removes one.
    const auto handle = next_handle_++;
    UpdateInfo info{handle, manifest->version, config_.current_version, manifest->notes, manifest->pub_date};
    pending_.emplace(handle, Pending{std::move(*manifest), nullptr});
    return std::optional<UpdateInfo>(std::move(info));
  }
  // Reached only when every endpoint failed, which means failure holds the last endpoint's error.
  // The list is non-empty here, and each pass either returns or sets failure.
  return tl::unexpected(*failure);
}

UpdateResult<ReleaseManifest> Updater::release_for(std::uint64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = pending_.find(handle);
  if (found == pending_.end()) return tl::unexpected(unknown_handle_error(handle));
  // Returns a copy, so the caller uses the manifest after the lock is released.
  return found->second.release;
}

UpdateResult<std::string> Updater::fetch_verified(std::uint64_t handle, const DownloadObserver& observer) {
  // Refused before anything is downloaded.
  if (auto target = check_install_target(config_.install_path); !target) return tl::unexpected(target.error());
  auto release = release_for(handle);
  if (!release) return tl::unexpected(release.error());
  // The key is parsed on each download, so a malformed configured key surfaces here as an error
  // rather than at construction.
  auto key = parse_public_key(config_.settings.public_key);
  if (!key) return tl::unexpected(key.error());
  auto signature = parse_signature(release->signature);
  if (!signature) return tl::unexpected(signature.error());

  ProgressBatcher batcher(observer);
  FetchObserver fetch_observer{
      [&](std::optional<std::uint64_t> length) {
        if (observer.started) observer.started(length);
      },
      [&](std::uint64_t bytes) { batcher.add(bytes); },
  };
  // The release fetch has no overall deadline, unlike the manifest's, and its size is capped by
  // the configured limit.
  auto bytes = fetch_https(release->url, fetch_options(config_.limits.max_bytes, std::nullopt), fetch_observer);
  if (!bytes) return tl::unexpected(bytes.error());
  // The final partial batch is flushed before finished, so the progress chunks add up to every
  // byte received.
  batcher.flush();
  if (observer.finished) observer.finished();

  // Verification comes first because the trusted comment, where the version is read, is only
  // vouched for once the global signature holds.
  if (auto verified = verify_release(*key, *signature, *bytes); !verified) return tl::unexpected(verified.error());
  // The signed bytes are bound to the version offered, which check() found newer than the
  // running one, so an older release, once signed, cannot be offered again as a newer one.
  const auto vouched = signed_version(*signature);
  if (!vouched) return tl::unexpected(unsigned_version_error());
  // The versions are compared as exact text, so a signed "v1.2.0" does not match an offered
  // "1.2.0".
  if (*vouched != release->version) return tl::unexpected(signed_version_mismatch_error(*vouched, release->version));
  return bytes;
}

UpdateResult<void> Updater::download(std::uint64_t handle, const DownloadObserver& observer) {
  auto bytes = fetch_verified(handle, observer);
  if (!bytes) return tl::unexpected(bytes.error());
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = pending_.find(handle);
  // The handle is looked up again under the lock, because another call may have installed and
  // erased it during the download.
  if (found == pending_.end()) return tl::unexpected(unknown_handle_error(handle));
  found->second.verified = std::make_shared<const std::string>(std::move(*bytes));
  return {};
}

UpdateResult<void> Updater::install(std::uint64_t handle) {
  std::shared_ptr<const std::string> bytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pending_.find(handle);
    if (found == pending_.end()) return tl::unexpected(unknown_handle_error(handle));
    if (!found->second.verified) return tl::unexpected(not_downloaded_error(found->second.release.version));
    // Copying the shared_ptr keeps the bytes alive after the lock is released, even if another
    // call erases the entry meanwhile.
    bytes = found->second.verified;
  }
  // On failure the entry and its verified bytes stay, so install can be retried without
  // downloading again.
  if (auto installed = target_.install(*bytes); !installed) return installed;
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(handle);
  return {};
}

UpdateResult<void> Updater::download_and_install(std::uint64_t handle, const DownloadObserver& observer) {
  auto bytes = fetch_verified(handle, observer);
  if (!bytes) return tl::unexpected(bytes.error());
  // The bytes are never stored on the handle here, so after a failed install a retry downloads
  // again.
  if (auto installed = target_.install(*bytes); !installed) return installed;
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.erase(handle);
  return {};
}

}  // namespace veldrane::shell::updater
