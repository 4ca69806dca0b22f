#pragma once

#include <filesystem>

namespace veldrane {

// A random name beside `path` that no export and no user file is expected to use; hidden on
// Unix-like systems. Callers create it exclusively and try another when it is taken.
std::filesystem::path temporary_name_beside(const std::filesystem::path& path);

}  // namespace veldrane
