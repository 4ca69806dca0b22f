/*
 * Converts between Windows paths and UTF-8 text, puts paths into the extended-length form taken by
 * the Win32 calls here, and resolves a path to its final name through a handle opened for
 * metadata. resolve_path grows its buffer until GetFinalPathNameByHandleW fits and turns to
 * name_on_drive when that call still asks for more past the longest path.
 */
#include "platform/paths.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "platform/windows/system_path.h"

namespace veldrane {

namespace {

// A view over the same units as char16_t, which has the size of wchar_t on Windows, so the UTF-8
// helpers read a native path in place.
std::u16string_view utf16_of(const std::wstring& text) { return {reinterpret_cast<const char16_t*>(text.data()), text.size()}; }

// The longest path Windows handles, in UTF-16 units.
constexpr std::size_t kLongestPath = 32767;

bool starts_with_extended_prefix(std::wstring_view text) {
  return text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\");
}

// The file's name on its volume ("\\dir\\name", as stored) behind the drive of `extended`, for
// systems whose final-name call stops at the classic length (wine does). Drive paths only.
Result<std::filesystem::path> name_on_drive(HANDLE handle, const std::wstring& extended) {
  // Only a path of the form \\?\X: qualifies: its first six units, the prefix, drive letter and
  // colon, are what the volume-relative name is put behind.
  const bool drive = extended.size() >= 6 && extended.starts_with(L"\\\\?\\") && extended[5] == L':';
  std::vector<std::uint8_t> info(sizeof(FILE_NAME_INFO) + 2 * (kLongestPath + 1));
  if (!drive || !GetFileInformationByHandleEx(handle, FileNameInfo, info.data(), static_cast<DWORD>(info.size()))) {
    return fail(AppError::io_os(std::error_code(ERROR_MORE_DATA, std::system_category())));
  }
  const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(info.data());
  // FileNameLength counts bytes, so halving it gives UTF-16 units.
  return std::filesystem::path(extended.substr(0, 6) + std::wstring(name->FileName, name->FileNameLength / 2));
}

}  // namespace

std::wstring extended_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (starts_with_extended_prefix(text)) return text;
  const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  // The first call, given no buffer, gives the size including the terminator; any failure leaves
  // the path as it was given.
  if (needed == 0) return text;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
  // A length not below the buffer means the answer changed between the calls, so the path is
  // returned unchanged.
  if (length == 0 || length >= needed) return text;
  full.resize(length);
  if (starts_with_extended_prefix(full)) return full;
  // \\server\share becomes \\?\UNC\server\share, its two leading backslashes dropped.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  const std::u16string wide = utf16_from_utf8(text);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::optional<std::string> path_utf8(const std::filesystem::path& path) { return utf8_from_utf16(utf16_of(path.native())); }

std::string path_display(const std::filesystem::path& path) { return lossy_utf8_from_utf16(utf16_of(path.native())); }

Result<std::filesystem::path> resolve_path(const std::filesystem::path& path) {
  if (path.empty()) return fail(AppError::io_os(std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())));
  const OwnedHandle handle(open_for_metadata(extended_path(path)));
  if (!handle.valid()) return fail(last_system_error());
  // A buffer too small gives the length it needs, or (under some systems) ERROR_MORE_DATA.
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A buffer already past the longest path that is still too small means the system caps the
    // final name, so the name on the drive is built instead.
    if (length == 0 && GetLastError() == ERROR_MORE_DATA && buffer.size() > kLongestPath) {
      return name_on_drive(handle.get(), extended_path(path));
    }
    if (length == 0 && GetLastError() != ERROR_MORE_DATA) return fail(last_system_error());
    if (length != 0 && length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    // Takes the larger of the size asked for and twice the buffer: from 261 units, a reported need
    // of 300 gives 522, and an ERROR_MORE_DATA without a size also gives 522.
    buffer.resize(std::max<std::size_t>(length + 1, 2 * buffer.size()));
  }
}

FileKind file_kind(const std::filesystem::path& path) {
  const OwnedHandle handle(open_for_metadata(extended_path(path)));
  if (!handle.valid()) return FileKind::Unknown;
  BY_HANDLE_FILE_INFORMATION info;
  // Pipes, consoles and devices are Other before their attributes are read.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return FileKind::Other;
  if (!GetFileInformationByHandle(handle.get(), &info)) return FileKind::Unknown;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
}

PathSyntax native_path_syntax() { return PathSyntax::Windows; }

}  // namespace veldrane
