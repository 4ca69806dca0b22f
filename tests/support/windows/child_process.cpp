#include "child_process.h"

#include <windows.h>

#include <utility>

namespace veldrane {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A pipe whose one end a started program inherits (the read end when `child_reads`). This
// process's end is kept from every program it starts, so the end of the program ends the pipe.
bool open_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!CreatePipe(&reader, &writer, &inherit, 0)) return false;
  read_end.reset(reader);
  write_end.reset(writer);
  return SetHandleInformation(child_reads ? writer : reader, HANDLE_FLAG_INHERIT, 0) != 0;
}

// The program's standard error is this process's, or nothing when this process has none.
Handle inheritable_error_stream() {
  HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(process, own, process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    copy = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  return Handle(copy);
}

}  // namespace

struct ChildOnPipes::System {
  Handle process;
  std::optional<int> exit_code;  // once waited for
  Handle input;                  // the write end of the program's standard input
  Handle output;                 // the read end of its standard output

  System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  ~System() {
    if (process && !exit_code) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
    }
  }
};

ChildOnPipes::ChildOnPipes(std::unique_ptr<System> system) : system_(std::move(system)) {}
ChildOnPipes::ChildOnPipes(ChildOnPipes&& other) noexcept = default;
ChildOnPipes& ChildOnPipes::operator=(ChildOnPipes&& other) noexcept = default;
ChildOnPipes::~ChildOnPipes() = default;

std::optional<ChildOnPipes> ChildOnPipes::start(const std::filesystem::path& program) {
  auto system = std::make_unique<System>();
  Handle child_input;
  Handle child_output;
  const Handle child_errors = inheritable_error_stream();
  if (!open_pipe(child_input, system->input, true) || !open_pipe(system->output, child_output, false) ||
      !child_errors) {
    return std::nullopt;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input.get();
  startup.hStdOutput = child_output.get();
  startup.hStdError = child_errors.get();
  std::wstring command_line = L"\"" + program.native() + L"\"";
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.native().c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &started)) {
    return std::nullopt;
  }
  CloseHandle(started.hThread);
  system->process.reset(started.hProcess);
  return ChildOnPipes(std::move(system));
}

bool ChildOnPipes::write(std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(system_->input.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// A pipe whose writer has gone reads as ERROR_BROKEN_PIPE: the end of the output.
bool ChildOnPipes::read_more() {
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(system_->output.get(), buffer, sizeof buffer, &got, nullptr)) return false;
    if (got > 0) {
      pending_.append(buffer, got);
      return true;
    }
  }
}

void ChildOnPipes::close_input() { system_->input.reset(); }

void ChildOnPipes::kill() {
  if (!system_->exit_code) TerminateProcess(system_->process.get(), 1);
}

int ChildOnPipes::wait() {
  if (!system_->exit_code) {
    WaitForSingleObject(system_->process.get(), INFINITE);
    DWORD code = 0;
    system_->exit_code = GetExitCodeProcess(system_->process.get(), &code) ? static_cast<int>(code) : -1;
  }
  return *system_->exit_code;
}

}  // namespace veldrane
