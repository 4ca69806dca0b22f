#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/app_error.h"

namespace veldrane {

// The form of a path that Windows calls take beyond 260 characters: absolute, "." and ".."
// resolved, "\\?\" before a drive path and "\\?\UNC\" before a share. A path already in that
// form is kept.
std::wstring extended_path(const std::filesystem::path& path);

// The calling thread's last Win32 error as the program's error.
inline AppError last_system_error() {
  return AppError::io_os(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// A handle closed with the object.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens a file or folder for its metadata only, links followed.
inline HANDLE open_for_metadata(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace veldrane
