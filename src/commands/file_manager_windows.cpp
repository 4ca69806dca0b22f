#include "commands/file_manager.h"

#include <windows.h>

#include <string>

namespace veldrane {

// Starts "explorer" with the target as its only argument and no console window; its handles are
// closed at once, so the call does not wait for the window.
VoidResult open_in_file_manager(const std::filesystem::path& target) {
  // Windows paths cannot contain a double quote, so quoting the one argument is enough.
  std::wstring command_line = L"explorer \"" + target.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return fail(AppError::io_os(static_cast<int>(GetLastError())));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace veldrane
