#pragma once

#include <filesystem>

#include "base/app_error.h"

namespace veldrane {

// The user's cache folder: $XDG_CACHE_HOME or ~/.cache on POSIX systems, $LOCALAPPDATA or the
// local application data folder on Windows. Nothing is created. Validation "app_cache_dir: {}"
// when the system cannot tell where it lies.
Result<std::filesystem::path> user_cache_dir();

}  // namespace veldrane
