#include "platform/file_manager.h"

#include <string>

#include "platform/windows/system_path.h"

namespace veldrane {

namespace {

// The file manager does not take the extended-length form: a path that fits the classic limit is
// handed over in its plain form ("\\?\C:\x" as "C:\x", "\\?\UNC\s\x" as "\\s\x").
std::wstring file_manager_form(const std::wstring& path) {
  if (path.size() - 4 >= MAX_PATH) return path;
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

// Starts "explorer" with the target as its only argument and no console window; its handles are
// closed at once, so the call does not wait for the window.
VoidResult open_in_file_manager(const std::filesystem::path& target) {
  // Windows names cannot contain a double quote, so quoting the one argument is enough.
  std::wstring command_line = L"explorer \"" + file_manager_form(target.native()) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return fail(last_system_error());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace veldrane
