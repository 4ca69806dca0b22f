#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace veldrane {

// Path texts reach the program as UTF-8; names on disk are the system's own: bytes on POSIX
// systems, UTF-16 on Windows. These convert at that boundary and ask the system about paths.

// The path that a UTF-8 text names.
std::filesystem::path path_from_utf8(std::string_view text);
// The path's text as UTF-8, or nothing when a name is not valid Unicode (bytes that are not
// UTF-8 on POSIX systems, a lone surrogate on Windows).
std::optional<std::string> path_utf8(const std::filesystem::path& path);
// The path's text for messages and replies: what is not valid Unicode shows as U+FFFD.
std::string path_display(const std::filesystem::path& path);

// The system's resolution of an existing path: absolute, every link, "." and ".." resolved, each
// name as stored on disk. On Windows the result keeps the extended-length form "\\?\C:\..." or
// "\\?\UNC\server\share\...". The error is the system's.
Result<std::filesystem::path> resolve_path(const std::filesystem::path& path);

enum class FileKind { Unknown, Directory, Regular, Other };
// What the path names, links followed; Unknown when nothing is there or its type cannot be read.
FileKind file_kind(const std::filesystem::path& path);

// How path texts are written on this system: POSIX ("/" only, case kept) or Windows ("\" and
// "/", drive letters, UNC and "\\?\" prefixes, names compared without regard to case).
enum class PathSyntax { Posix, Windows };
PathSyntax native_path_syntax();

// Whether `c` can stand in one file name on this system without leading out of it: no separator
// ("/", and "\" on every system, so that a name means one thing on all of them), no NUL, and on
// Windows no ":", which would name a place on a drive or a hidden stream of a file.
inline bool is_file_name_character(char c) {
  return c != '/' && c != '\\' && c != '\0' && (c != ':' || native_path_syntax() != PathSyntax::Windows);
}

}  // namespace veldrane
