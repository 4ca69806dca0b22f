#pragma once

#include <filesystem>

#include "base/app_error.h"

namespace veldrane {

// Opens a folder in the desktop's file manager, or a file with its default action, and returns
// without waiting for it. Failing to start it is an Io error with the system's text.
VoidResult open_in_file_manager(const std::filesystem::path& target);

}  // namespace veldrane
