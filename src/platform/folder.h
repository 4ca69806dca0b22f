#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/app_error.h"

namespace veldrane {

// The names in a folder, "." and ".." left out, in the order the system gives them. The folder
// failing to open is the system's error; an entry that cannot be read ends the listing quietly,
// keeping the names found so far.
Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder);

// When the file was last modified; nothing when that cannot be read.
std::optional<std::time_t> modified_time(const std::filesystem::path& path);

// A moment as local calendar time; nothing when the system cannot convert it.
std::optional<std::tm> local_time(std::time_t time);
// Reads the time zone setting (TZ) again, after the environment changed.
void reread_time_zone();

}  // namespace veldrane
