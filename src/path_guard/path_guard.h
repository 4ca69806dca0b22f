#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "platform/paths.h"

namespace veldrane {

// Every refusal is a Validation error. The guards hand back the canonical path to work on.
VoidResult check_path_chars(std::string_view path_text);
VoidResult check_system_directory(const std::filesystem::path& canonical);
// The comparison itself, a pure function so the rules of every system can be tested anywhere.
VoidResult check_system_directory_in(std::string_view path_text, PathSyntax syntax);
// A system's own folders, in the order they are checked.
const std::vector<std::string>& system_directories(PathSyntax syntax);
// The folder part of a path text as written: everything before its last name, without trailing
// separators; nothing for a root. Empty for a bare name.
std::optional<std::string> parent_as_written(std::string_view path_text, PathSyntax syntax);

Result<std::filesystem::path> guard_existing_directory(std::string_view path_text);
Result<std::filesystem::path> guard_output_directory(std::string_view path_text);
Result<std::filesystem::path> guard_existing_file(std::string_view path_text,
                                                  const std::vector<std::string>& allowed_extensions);
Result<std::filesystem::path> guard_output_file(std::string_view path_text,
                                                const std::vector<std::string>& allowed_extensions);

}  // namespace veldrane
