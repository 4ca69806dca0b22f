/*
 * Builds the application's cache folder by appending its identifier to the user cache folder,
 * passing on any lookup error.
 */
#include "peak_cache/cache_dir.h"

#include "platform/cache_dir.h"

namespace veldrane {

namespace {

constexpr const char* kAppIdentifier = "com.veldrane.app";

}  // namespace

Result<std::filesystem::path> app_cache_dir() {
  auto base = user_cache_dir();
  if (!base) return fail(base.error());
  return *base / kAppIdentifier;
}

}  // namespace veldrane
