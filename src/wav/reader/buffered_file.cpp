#include "wav/reader/buffered_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace veldrane {

BufferedFile::BufferedFile(FileDescriptor fd, std::size_t capacity, std::size_t direct_from)
    : fd_(std::move(fd)),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
      capacity_(capacity),
      direct_from_(std::min(direct_from, capacity)) {}

Result<BufferedFile> BufferedFile::open(const std::filesystem::path& path, std::size_t capacity,
                                        std::size_t direct_from) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(fd.error());
  return BufferedFile(std::move(*fd), capacity, direct_from);
}

Result<BufferedFile> BufferedFile::share(std::size_t capacity) const {
  FileDescriptor fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (fd.get() < 0) return fail(AppError::io_os(errno));
  return BufferedFile(std::move(fd), capacity, capacity);
}

Result<std::uint64_t> BufferedFile::length() const {
  struct stat info;
  if (::fstat(fd_.get(), &info) != 0) return fail(AppError::io_os(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<std::size_t> BufferedFile::read_fd(std::uint8_t* dest, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), dest, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(AppError::io_os(errno));
  }
}

Result<std::size_t> BufferedFile::read_some(std::uint8_t* dest, std::size_t len) {
  if (len == 0) return 0;
  if (buffered() == 0) {
    if (len >= direct_from_) return read_fd(dest, len);
    auto n = read_fd(buffer_.get(), capacity_);
    if (!n) return n;
    pos_ = 0;
    filled_ = *n;
    if (filled_ == 0) return 0;
  }
  const std::size_t n = std::min(len, buffered());
  std::memcpy(dest, buffer_.get() + pos_, n);
  pos_ += n;
  return n;
}

VoidResult BufferedFile::read_exact(std::uint8_t* dest, std::size_t len) {
  while (len > 0) {
    auto n = read_some(dest, len);
    if (!n) return fail(n.error());
    if (*n == 0) return fail(AppError::io_short_read());
    dest += *n;
    len -= *n;
  }
  return {};
}

VoidResult BufferedFile::seek_to(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(AppError::io_os(EINVAL));
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(AppError::io_os(errno));
  pos_ = filled_ = 0;
  return {};
}

VoidResult BufferedFile::skip(std::uint64_t count) {
  if (count <= buffered()) {
    pos_ += static_cast<std::size_t>(count);
    return {};
  }
  // The descriptor stands after the buffered bytes, so only the rest is sought over.
  const std::uint64_t rest = count - buffered();
  if (rest > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(AppError::io_os(EINVAL));
  if (::lseek(fd_.get(), static_cast<off_t>(rest), SEEK_CUR) < 0) return fail(AppError::io_os(errno));
  pos_ = filled_ = 0;
  return {};
}

Result<std::uint64_t> BufferedFile::position() const {
  const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (at < 0) return fail(AppError::io_os(errno));
  return static_cast<std::uint64_t>(at) - buffered();
}

}  // namespace veldrane
