#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"

namespace veldrane {

// Every refusal is a Validation error. The guards hand back the canonical path to work on.
VoidResult check_path_chars(std::string_view path_text);
VoidResult check_system_directory(const std::filesystem::path& canonical);
// The comparison itself, a pure function so the rules of every platform can be tested anywhere.
VoidResult check_system_directory_in(std::string_view path_text, const std::vector<std::string>& system_folders);
// This platform's system folders, in the order they are checked.
const std::vector<std::string>& system_directories();

Result<std::filesystem::path> guard_existing_directory(std::string_view path_text);
Result<std::filesystem::path> guard_output_directory(std::string_view path_text);
Result<std::filesystem::path> guard_existing_file(std::string_view path_text,
                                                  const std::vector<std::string>& allowed_extensions);
Result<std::filesystem::path> guard_output_file(std::string_view path_text,
                                                const std::vector<std::string>& allowed_extensions);

}  // namespace veldrane
