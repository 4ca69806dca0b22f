#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/app_error.h"
#include "platform/paths.h"

// The system's own words for the errors that tests provoke, as an Io error shows them. POSIX
// systems report an errno; Windows reports its own codes with its own texts.
namespace veldrane::system_text {

inline bool on_windows() { return native_path_syntax() == PathSyntax::Windows; }

inline std::string windows_code(int code) { return AppError::io_os(std::error_code(code, std::system_category())).message(); }

// A name that is not there.
inline std::string missing() { return on_windows() ? windows_code(2) : "No such file or directory (os error 2)"; }

// A name inside a folder that is not there.
inline std::string missing_folder() { return on_windows() ? windows_code(3) : "No such file or directory (os error 2)"; }

// An existing path as the program's checks give it back: the system's own resolution, which on
// Windows keeps the extended-length form "\\?\C:\...".
inline std::filesystem::path resolved(const std::filesystem::path& path) { return resolve_path(path).value(); }

// A folder that the system-folder check refuses, with the folder it names.
inline std::pair<std::string, std::string> system_folder() {
  return on_windows() ? std::pair<std::string, std::string>{"C:\\Windows", "C:\\Windows"}
                      : std::pair<std::string, std::string>{"/etc", "/etc"};
}

// A file listed as a folder (wine's word; Windows itself says ERROR_DIRECTORY).
inline std::string file_as_folder() { return on_windows() ? windows_code(123) : "Not a directory (os error 20)"; }

// A path whose last name is `before` and one code unit that is not valid Unicode: a byte that is
// not UTF-8 on POSIX systems, a lone surrogate in Windows' UTF-16.
inline std::filesystem::path invalid_name(const std::string& before) {
#ifdef _WIN32
  return std::filesystem::path(std::wstring(before.begin(), before.end()) + wchar_t(0xD800));
#else
  return std::filesystem::path(before + "\xFF");
#endif
}

// A folder opened as a file: Windows refuses the open itself.
inline std::string folder_as_file() { return on_windows() ? windows_code(5) : "Is a directory (os error 21)"; }

}  // namespace veldrane::system_text
