#include "platform/file.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <utility>

#include "platform/paths.h"
#include "platform/temporary_name.h"
#include "platform/windows/system_path.h"

namespace veldrane {

namespace {

constexpr int kTemporaryAttempts = 8;

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// ReadFile takes a 32-bit count; larger reads are served in parts by the caller's loop.
constexpr std::size_t kLargestRead = std::size_t{1} << 30;

// Other programs may go on writing, renaming or deleting the file while it is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A C stream in binary mode that takes the handle over; the handle is closed when that fails.
Result<StreamPtr> stream_on(HANDLE raw, bool read) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(raw), _O_BINARY | (read ? _O_RDONLY : _O_WRONLY));
  if (fd < 0) {
    CloseHandle(raw);
    return fail(AppError::io_os(errno));
  }
  StreamPtr file(_fdopen(fd, read ? "rb" : "wb"));
  if (!file) {
    const int error = errno;
    _close(fd);
    return fail(AppError::io_os(error));
  }
  return file;
}

}  // namespace

// A folder is refused by CreateFileW itself (it opens one only with backup semantics); pipes,
// consoles and devices are opened without waiting and refused by their type.
Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  HANDLE raw = CreateFileW(extended_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(last_system_error());
  ReadOnlyFile file(reinterpret_cast<std::intptr_t>(raw));
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(raw) != FILE_TYPE_DISK || !GetFileInformationByHandle(raw, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(AppError::io(path_display(path) + " is not a regular file"));
  }
  return file;
}

Result<ReadOnlyFile> ReadOnlyFile::duplicate() const {
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, handle_of(handle_), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return fail(last_system_error());
  }
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(copy));
}

void ReadOnlyFile::close() noexcept {
  if (handle_ != -1) CloseHandle(handle_of(std::exchange(handle_, -1)));
}

Result<std::size_t> ReadOnlyFile::read(std::uint8_t* dest, std::size_t len) {
  DWORD got = 0;
  if (!ReadFile(handle_of(handle_), dest, static_cast<DWORD>(std::min(len, kLargestRead)), &got, nullptr)) {
    return fail(last_system_error());
  }
  return static_cast<std::size_t>(got);
}

VoidResult ReadOnlyFile::seek_to(std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (offset > static_cast<std::uint64_t>(INT64_MAX) || !SetFilePointerEx(handle_of(handle_), distance, nullptr, FILE_BEGIN)) {
    return fail(last_system_error());
  }
  return {};
}

VoidResult ReadOnlyFile::seek_forward(std::uint64_t count) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(count);
  if (count > static_cast<std::uint64_t>(INT64_MAX) || !SetFilePointerEx(handle_of(handle_), distance, nullptr, FILE_CURRENT)) {
    return fail(last_system_error());
  }
  return {};
}

Result<std::uint64_t> ReadOnlyFile::position() const {
  LARGE_INTEGER zero{};
  LARGE_INTEGER at;
  if (!SetFilePointerEx(handle_of(handle_), zero, &at, FILE_CURRENT)) return fail(last_system_error());
  return static_cast<std::uint64_t>(at.QuadPart);
}

Result<std::uint64_t> ReadOnlyFile::length() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(handle_), &size)) return fail(last_system_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<StreamPtr> open_stream(const std::filesystem::path& path, StreamOpen how) {
  if (how == StreamOpen::Read) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return fail(file.error());
    return stream_on(handle_of(std::exchange(file->handle_, -1)), true);
  }
  HANDLE raw = CreateFileW(extended_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(last_system_error());
  return stream_on(raw, false);
}

// CREATE_NEW fails on any name that exists, a link included, so nothing is written through one.
// A second handle on the file marks it for deletion: the system deletes it once the stream and
// that handle are both closed, a process killed half-way through included, unless the mark is
// lifted first. The mark needs DELETE access, which the final move needs anyway. A file system
// that takes no mark still gets the file, without that cleanup.
Result<TemporaryFile> create_temporary_beside(const std::filesystem::path& final_path) {
  for (int attempt = 1;; ++attempt) {
    auto temporary = temporary_name_beside(final_path);
    HANDLE raw = CreateFileW(extended_path(temporary).c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw != INVALID_HANDLE_VALUE) {
      TemporaryHold hold;
      HANDLE second = nullptr;
      const HANDLE process = GetCurrentProcess();
      if (DuplicateHandle(process, raw, process, &second, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        hold.handle_.reset(second);
        FILE_DISPOSITION_INFO marked{TRUE};
        if (!SetFileInformationByHandle(second, FileDispositionInfo, &marked, sizeof marked)) hold.handle_.reset();
      }
      auto stream = stream_on(raw, false);
      if (!stream) {
        hold.handle_.reset();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(stream.error());
      }
      return TemporaryFile{std::move(temporary), std::move(*stream), std::move(hold)};
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == kTemporaryAttempts) {
      return fail(AppError::io_os(std::error_code(static_cast<int>(error), std::system_category())));
    }
  }
}

void TemporaryHold::Release::operator()(void* handle) const { CloseHandle(handle); }

// The mark is lifted before the handle goes; a file whose mark stays is deleted with the handle,
// and the caller, told so, must not move it to its name.
VoidResult TemporaryHold::keep() {
  if (!handle_) return {};
  FILE_DISPOSITION_INFO kept{FALSE};
  VoidResult lifted;
  if (!SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &kept, sizeof kept)) lifted = fail(last_system_error());
  handle_.reset();
  return lifted;
}

// Windows takes the sequential hint only when a file is opened; its read-ahead already follows
// a reader that goes front to back.
void ReadOnlyFile::expect_sequential_reads() {}

}  // namespace veldrane
