/*
 * Lists a folder's names, reads a file's last write time as whole seconds since 1970, and turns
 * such times into the local calendar, all through Win32 and C runtime calls on extended-length
 * paths.
 */
#include "platform/folder.h"

#include <memory>
#include <string_view>

#include "platform/windows/system_path.h"

namespace veldrane {

namespace {

// FILETIME counts 100 ns steps from 1601; time_t counts seconds from 1970.
constexpr std::int64_t kUnixEpochAsFiletime = 116444736000000000;

}  // namespace

Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder) {
  const std::wstring pattern = extended_path(folder) + L"\\*";
  WIN32_FIND_DATAW entry;
  HANDLE raw = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::filesystem::path> names;
  if (raw == INVALID_HANDLE_VALUE) {
    // A search that finds no entry at all gives an empty list, not a failure; any other error is
    // passed on.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;
    return fail(last_system_error());
  }
  // From here the search handle is closed on every return.
  std::unique_ptr<void, decltype(&FindClose)> search(raw, FindClose);
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(std::wstring(name));
  } while (FindNextFileW(raw, &entry));
  return names;
}

std::optional<std::time_t> modified_time(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(extended_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::int64_t ticks = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                             data.ftLastWriteTime.dwLowDateTime;
  // The division truncates toward zero: kUnixEpochAsFiletime plus 25000000 ticks gives 2 seconds,
  // the half second dropped, and times before 1970 come out negative.
  return static_cast<std::time_t>((ticks - kUnixEpochAsFiletime) / 10000000);
}

std::optional<std::tm> local_time(std::time_t time) {
  std::tm local{};
  if (localtime_s(&local, &time) != 0) return std::nullopt;
  return local;
}

void reread_time_zone() { _tzset(); }

}  // namespace veldrane
