/*
 * Implements folder.h's listing, modification time and local time on POSIX calls.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace veldrane {

Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder) {
  // closedir is the deleter, so the folder is closed on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return fail(AppError::io_os(errno));
  std::vector<std::filesystem::path> names;
  // A null entry ends the loop both at the end and on an error, since errno is not checked.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

std::optional<std::time_t> modified_time(const std::filesystem::path& path) {
  struct stat info;
  // stat follows links, so a link gives its target's time.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_mtime;
}

std::optional<std::tm> local_time(std::time_t time) {
  std::tm local{};
  // The reentrant form writes into the caller's struct instead of a shared one.
  if (!::localtime_r(&time, &local)) return std::nullopt;
  return local;
}

void reread_time_zone() { ::tzset(); }

}  // namespace veldrane
