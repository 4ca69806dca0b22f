/*
 * Runs a program to completion with its standard streams redirected to files and its environment
 * changed, and returns its exit code. `run_process` quotes the program and each argument into one
 * command line with `append_argument`. It opens inheritable handles for the three streams and
 * builds a wide environment block from this process's own block with the run's names replaced. It
 * then starts the child with handle inheritance on, waits for it and reads its exit code.
 * `set_environment` changes this process's environment instead.
 */
#include "platform/process.h"

#include <cstdlib>
#include <cwctype>

#include "platform/paths.h"
#include "platform/windows/system_path.h"

namespace veldrane {

namespace {

// The UTF-8 text goes through the path type, and its native wide form is what the Windows calls
// take.
std::wstring wide(const std::string& text) { return path_from_utf8(text).native(); }

// One argument as the C runtime splits a command line: quoted, with backslashes doubled where a
// quote follows them.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before any other character stay as they are; before a quote each one is doubled
    // and one more escapes the quote. For example, a\"b becomes a\\\"b.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// An entry matches when the character just after the name's length is '=' and the prefix is equal
// ignoring case. "Path=x" matches PATH, but "PATHEXT=x" does not, because entry[4] is 'E'.
bool same_name(std::wstring_view entry, const std::wstring& name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
  }
  return true;
}

// This process's environment with the run's names set or removed, as a CreateProcess block.
std::wstring environment_block(const ProcessRun& run) {
  std::wstring block;
  // The block is a run of NUL-terminated "NAME=value" strings ended by an empty one, and
  // `FreeEnvironmentStringsW` releases it on every return.
  std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> current(GetEnvironmentStringsW(),
                                                                        FreeEnvironmentStringsW);
  // The loop stops at the empty string. If the block could not be fetched, only the run's own
  // names are written.
  for (const wchar_t* entry = current.get(); entry != nullptr && *entry != L'\0';) {
    const std::wstring_view text = entry;
    bool replaced = false;
    // Every entry whose name the run lists is dropped, whatever the new value is.
    for (const auto& [name, value] : run.environment) replaced = replaced || same_name(text, wide(name));
    if (!replaced) block.append(text).push_back(L'\0');
    entry += text.size() + 1;
  }
  for (const auto& [name, value] : run.environment) {
    // An empty value is not re-added, so it removes the name from the child's environment.
    if (!value.empty()) block.append(wide(name) + L"=" + wide(value)).push_back(L'\0');
  }
  // This extra NUL ends the block after the last string's own terminator.
  block.push_back(L'\0');
  return block;
}

// Writing creates or truncates the file; reading requires an existing file. Inheritable security
// attributes let `CreateProcessW` pass the handle on.
HANDLE inheritable_file(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(extended_path(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Windows ends no process for it: the write itself fails.
void keep_running_when_readers_go() {}

// The C runtime's copy and the system's are both changed; an empty value removes the name.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // A missing value is passed as "", so it also removes the name.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}

Result<int> run_process(const ProcessRun& run) {
  std::wstring command_line;
  append_argument(command_line, run.program.native());
  for (const auto& argument : run.arguments) append_argument(command_line, wide(argument));

  // With no input file the child reads from NUL, so it sees end of input at once.
  const OwnedHandle input(run.stdin_file.empty() ? inheritable_file("NUL", false)
                                                 : inheritable_file(run.stdin_file, false));
  const OwnedHandle output(inheritable_file(run.stdout_file, true));
  const OwnedHandle errors(inheritable_file(run.stderr_file, true));
  // Handles already opened are closed by their `OwnedHandle` destructors on this early return.
  if (!input.valid() || !output.valid() || !errors.valid()) return fail(last_system_error());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = errors.get();
  std::wstring environment = environment_block(run);
  PROCESS_INFORMATION process{};
  // Inheritance must be TRUE for the handles in `startup` to reach the child. The block is wide,
  // so `CREATE_UNICODE_ENVIRONMENT` is required. The command line is passed as a writable buffer
  // because `CreateProcessW` may modify it.
  if (!CreateProcessW(run.program.native().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr, &startup, &process)) {
    return fail(last_system_error());
  }
  // Both returned handles are owned here so they are closed on every path, the failed exit-code
  // read included.
  const OwnedHandle thread(process.hThread);
  const OwnedHandle child(process.hProcess);
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(child.get(), &code)) return fail(last_system_error());
  // Codes above INT_MAX come back negative; for example, 0xC0000005 becomes -1073741819.
  return static_cast<int>(code);
}

}  // namespace veldrane
