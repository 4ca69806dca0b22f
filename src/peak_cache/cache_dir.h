#pragma once

#include <filesystem>

#include "base/app_error.h"

namespace veldrane {

// The per-user, per-application cache folder; nothing is created. Validation
// "app_cache_dir: {}" when the system cannot tell where it lies.
Result<std::filesystem::path> app_cache_dir();

}  // namespace veldrane
