#include "platform/file.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/held_files.h"
#include "platform/paths.h"
#include "platform/windows/system_path.h"

namespace veldrane {

namespace {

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

Result<StreamPtr> write_stream_taking(std::intptr_t handle) { return stream_on(handle_of(handle), false); }

// WriteFile given an offset writes there whatever the handle's position, and several threads may
// do so at once.
VoidResult write_at(std::FILE* stream, std::uint64_t offset, const std::uint8_t* bytes, std::size_t len) {
  const auto raw = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (raw == INVALID_HANDLE_VALUE) return fail(AppError::io_os(EBADF));
  while (len > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(raw, bytes, static_cast<DWORD>(std::min(len, kLargestRead)), &written, &at)) {
      return fail(last_system_error());
    }
    if (written == 0) return fail(AppError::io_os(EIO));
    bytes += written;
    len -= written;
    offset += written;
  }
  return {};
}

// Windows takes the sequential hint only when a file is opened; its read-ahead already follows
// a reader that goes front to back.
void ReadOnlyFile::expect_sequential_reads() {}

}  // namespace veldrane
