/*
 * Implements paths.h for POSIX, where a path's native form is its byte string. Conversions to and
 * from UTF-8 therefore copy bytes and only check or repair their encoding.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/utf8.h"

namespace veldrane {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  // Valid bytes are returned unchanged.
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::string path_display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Result<std::filesystem::path> resolve_path(const std::filesystem::path& path) {
  // realpath with a null buffer allocates the result, which std::free releases. A missing path
  // fails with the system's error, such as ENOENT.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(AppError::io_os(errno));
  return std::filesystem::path(resolved.get());
}

FileKind file_kind(const std::filesystem::path& path) {
  struct stat info;
  // stat follows links, so a dangling link is Unknown.
  if (::stat(path.c_str(), &info) != 0) return FileKind::Unknown;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  if (S_ISREG(info.st_mode)) return FileKind::Regular;
  return FileKind::Other;
}

PathSyntax native_path_syntax() { return PathSyntax::Posix; }

}  // namespace veldrane
