#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veldrane {

// UTF-8 handling of path texts: names on disk are bytes and need not be valid UTF-8.

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// A path as text for messages and replies, lossily converted.
std::string lossy_path_text(const std::filesystem::path& path);

}  // namespace veldrane
