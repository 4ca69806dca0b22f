#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace veldrane {

// Whether the path holds a NUL character: the system would silently cut such a path short and
// name another file, so every file operation refuses it.
bool contains_nul(const std::filesystem::path& path);

// The whole file as text. Io errors: the system's message, "stream did not contain valid UTF-8"
// when the content is not UTF-8, or the NUL refusal.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file at `path` with `text` through a new temporary file and a rename (see
// replace_file_contents). Io errors: the system's message or the NUL refusal.
VoidResult write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace veldrane
