#include "platform/paths.h"

#include <vector>

#include "base/utf8.h"
#include "platform/windows/system_path.h"

namespace veldrane {

namespace {

std::u16string_view utf16_of(const std::wstring& text) { return {reinterpret_cast<const char16_t*>(text.data()), text.size()}; }

bool starts_with_extended_prefix(std::wstring_view text) {
  return text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\");
}

}  // namespace

std::wstring extended_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (starts_with_extended_prefix(text)) return text;
  const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return text;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return text;
  full.resize(length);
  if (starts_with_extended_prefix(full)) return full;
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
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return fail(last_system_error());
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(length + 1);
  }
}

FileKind file_kind(const std::filesystem::path& path) {
  const OwnedHandle handle(open_for_metadata(extended_path(path)));
  if (!handle.valid()) return FileKind::Unknown;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return FileKind::Other;
  if (!GetFileInformationByHandle(handle.get(), &info)) return FileKind::Unknown;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
}

PathSyntax native_path_syntax() { return PathSyntax::Windows; }

}  // namespace veldrane
