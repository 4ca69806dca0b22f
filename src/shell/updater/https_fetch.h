#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/updater/update_error.h"

namespace veldrane::shell::updater {

struct FetchLimits {
  std::chrono::seconds connect_timeout{10};
  // A transfer that receives less than `min_speed` bytes a second over `min_speed_window` fails,
  // so a server that sends a trickle cannot keep a download going for hours.
  std::uint64_t min_speed = 1024;
  std::chrono::seconds min_speed_window{30};
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  int max_redirects = 10;
};

struct FetchOptions {
  // Trusted CAs in place of the system's store (tests only).
  std::optional<std::string> ca_file;
  FetchLimits limits;
  // When given, the whole fetch, redirects included, fails once it has taken this long.
  std::optional<std::chrono::seconds> deadline;
  // When given, set to true to end the fetch at once (the application is closing).
  const std::atomic<bool>* cancelled = nullptr;
};

// Told about the body of the final response as it arrives.
struct FetchObserver {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> received;
};

// Whether `url` is an https URL (the scheme in any letter case).
bool is_https_url(std::string_view url);

// Fetches `url` over HTTPS, following redirects to HTTPS URLs only, and gives the body of the
// final 2xx response. Blocks the calling thread; never run it on the UI thread.
UpdateResult<std::string> fetch_https(std::string_view url, const FetchOptions& options,
                                      const FetchObserver& observer = {});

}  // namespace veldrane::shell::updater
