#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "commands/app_error.h"

namespace veldrane {

// A command's path text (UTF-8) as a path, on every platform.
std::filesystem::path path_from_utf8(std::string_view text);

// The whole file as text. Io errors: the system's message, or "stream did not contain valid
// UTF-8" when the content is not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes `text` to `temporary` (created or truncated) and renames it over `path`, so readers never
// see a half-written file and a failed write leaves the old file in place. On failure the
// temporary file is left as it is.
VoidResult replace_file_contents(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                 std::string_view text);

}  // namespace veldrane
