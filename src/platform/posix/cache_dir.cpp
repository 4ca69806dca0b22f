#include <cstdlib>

#include "platform/cache_dir.h"

namespace veldrane {

namespace {

// An environment path that is set, non-empty and absolute (relative ones are ignored, as the
// base-directory convention asks).
std::filesystem::path absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path{};
}

}  // namespace

Result<std::filesystem::path> user_cache_dir() {
  std::filesystem::path base = absolute_env_path("XDG_CACHE_HOME");
  if (!base.empty()) return base;
  const std::filesystem::path home = absolute_env_path("HOME");
  if (home.empty()) return fail(AppError::validation("app_cache_dir: unknown path"));
  return home / ".cache";
}

}  // namespace veldrane
