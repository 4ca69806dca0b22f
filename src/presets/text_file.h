#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace veldrane {

// A command's path text (UTF-8) as a path, on every platform.
std::filesystem::path path_from_utf8(std::string_view text);

// Whether the path holds a NUL character: the system would silently cut such a path short and
// name another file, so every file operation refuses it.
bool contains_nul(const std::filesystem::path& path);

// The whole file as text. Io errors: the system's message, "stream did not contain valid UTF-8"
// when the content is not UTF-8, or the NUL refusal.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Io "file name contained an unexpected NUL byte" for a path that holds one.
// Writes `text` to `temporary` (created or truncated) and renames it over `path`, so readers never
// see a half-written file and a failed write leaves the old file in place. On failure the
// temporary file is left as it is.
VoidResult replace_file_contents(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                 std::string_view text);

}  // namespace veldrane
