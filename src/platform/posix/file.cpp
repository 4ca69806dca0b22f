/*
 * The POSIX half of file.h, built on file descriptors, with the descriptor kept in ReadOnlyFile's
 * handle_. Opening checks the type of the descriptor it opened, and reads, seeks and positional
 * writes go straight to system calls, retrying when a signal interrupts them. open_stream opens
 * files for reading through ReadOnlyFile::open, so C streams obey the same regular-file rules,
 * then hands the descriptor over to fdopen.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/held_files.h"
#include "platform/paths.h"

namespace veldrane {

namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Retries when a signal interrupts the open. The mode matters only with O_CREAT.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A C stream that takes the descriptor over; the descriptor is closed when the stream fails.
Result<StreamPtr> stream_on(int fd, const char* mode) {
  // Cleared so that an fdopen failure which sets no errno reports EIO. The descriptor is closed
  // because no stream took it.
  errno = 0;
  StreamPtr stream(::fdopen(fd, mode));
  if (!stream) {
    const int error = errno != 0 ? errno : EIO;
    ::close(fd);
    return fail(AppError::io_os(error));
  }
  return stream;
}

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK lets a FIFO with no writer open at once instead of waiting.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(AppError::io_os(errno));
  // Wrapped at once, so every early return below closes the descriptor.
  ReadOnlyFile file(fd);
  struct stat info;
  // fstat on the descriptor checks the very file opened, not whatever the path names a moment
  // later.
  if (::fstat(fd, &info) != 0) return fail(AppError::io_os(errno));
  if (S_ISDIR(info.st_mode)) return fail(AppError::io_os(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(AppError::io(path_display(path) + " is not a regular file"));
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was needed only for the open, so it is cleared before the file is handed
  // out.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(AppError::io_os(errno));
  return file;
}

Result<ReadOnlyFile> ReadOnlyFile::duplicate() const {
  // A duplicate with close-on-exec set in the same call. It shares the original's offset.
  const int fd = ::fcntl(fd_of(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(AppError::io_os(errno));
  return ReadOnlyFile(fd);
}

void ReadOnlyFile::close() noexcept {
  if (handle_ >= 0) ::close(fd_of(std::exchange(handle_, -1)));
}

Result<std::size_t> ReadOnlyFile::read(std::uint8_t* dest, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_), dest, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(AppError::io_os(errno));
  }
}

VoidResult ReadOnlyFile::seek_to(std::uint64_t offset) {
  // Larger offsets would turn negative when cast to off_t. For example, 2^63 with a 64-bit off_t
  // is refused with EINVAL.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(AppError::io_os(EINVAL));
  if (::lseek(fd_of(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(AppError::io_os(errno));
  return {};
}

VoidResult ReadOnlyFile::seek_forward(std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(AppError::io_os(EINVAL));
  if (::lseek(fd_of(handle_), static_cast<off_t>(count), SEEK_CUR) < 0) return fail(AppError::io_os(errno));
  return {};
}

Result<std::uint64_t> ReadOnlyFile::length() const {
  struct stat info;
  if (::fstat(fd_of(handle_), &info) != 0) return fail(AppError::io_os(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<StreamPtr> open_stream(const std::filesystem::path& path, StreamOpen how) {
  if (how == StreamOpen::Read) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return fail(file.error());
    // exchange leaves the ReadOnlyFile holding -1, so its destructor does not close the descriptor
    // the stream now owns.
    return stream_on(fd_of(std::exchange(file->handle_, -1)), "rb");
  }
  // 0666 is narrowed by the process umask.
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return fail(AppError::io_os(errno));
  return stream_on(fd, "wb");
}

Result<StreamPtr> write_stream_taking(std::intptr_t handle) { return stream_on(fd_of(handle), "wb"); }

VoidResult write_at(std::FILE* stream, std::uint64_t offset, const std::uint8_t* bytes, std::size_t len) {
  const int fd = ::fileno(stream);
  while (len > 0) {
    // pwrite leaves the descriptor's offset alone. A partial write moves all three values on: 10
    // bytes at offset 100 with 4 written leaves 6 bytes at 104.
    const ssize_t written = ::pwrite(fd, bytes, len, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io_os(errno));
    }
    // A write of zero bytes would loop forever, so it is reported as EIO.
    if (written == 0) return fail(AppError::io_os(EIO));
    bytes += written;
    len -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

// Offset 0 with length 0 covers the whole file. The advice's result is ignored.
void ReadOnlyFile::expect_sequential_reads() { ::posix_fadvise(fd_of(handle_), 0, 0, POSIX_FADV_SEQUENTIAL); }

}  // namespace veldrane
