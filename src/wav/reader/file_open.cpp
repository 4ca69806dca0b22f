/*
 * Wraps POSIX calls to open regular files for reading, read them whole, and replace a file by
 * writing an exclusively created temporary beside it and renaming it over the target. open, read
 * and write are retried when a signal interrupts them (EINTR). Failures become AppError::io_os
 * carrying errno.
 */
#include "wav/reader/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "wav/reader/path_text.h"

namespace veldrane {

namespace {

// Number of random names tried before an EEXIST failure is returned.
constexpr int kTemporaryAttempts = 8;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A name that no user file is expected to use; hidden on Unix-like systems.
std::filesystem::path temporary_name_beside(const std::filesystem::path& path) {
  // thread_local gives each thread its own engine, seeded once from random_device, so threads
  // never share generator state.
  thread_local std::mt19937_64 random(std::random_device{}());
  char name[40];
  // Ten prefix characters, 16 hex digits and five suffix characters plus the terminator make 32
  // bytes, within the 40-byte buffer.
  std::snprintf(name, sizeof name, ".veldrane-%016llx.part", static_cast<unsigned long long>(random()));
  return path.parent_path() / name;
}

VoidResult write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take only part of the text; the loop drops what was written and writes the rest.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io_os(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // Without the self check, a self-move would close the descriptor and then keep the closed
    // number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<FileDescriptor> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets opening a FIFO return at once, O_CLOEXEC keeps the descriptor out of child
  // processes, and O_NOCTTY stops a terminal from becoming the controlling one.
  FileDescriptor fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return fail(AppError::io_os(errno));
  struct stat info;
  // fstat runs on the open descriptor rather than the path, so the type checked is that of the
  // file actually read.
  if (::fstat(fd.get(), &info) != 0) return fail(AppError::io_os(errno));
  if (S_ISDIR(info.st_mode)) return fail(AppError::io_os(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(AppError::io(lossy_path_text(path) + " is not a regular file"));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Blocking mode is restored only after the type check, so later reads wait for data as usual.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(AppError::io_os(errno));
  return fd;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(fd.error());
  return read_rest(*fd);
}

Result<std::string> read_rest(const FileDescriptor& fd) {
  std::string text;
  // The loop ends only when read returns 0 or a non-EINTR error occurs.
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io_os(errno));
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<TemporaryFile> create_temporary_beside(const std::filesystem::path& final_path) {
  for (int attempt = 1;; ++attempt) {
    auto temporary = temporary_name_beside(final_path);
    FileDescriptor fd(
        open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() >= 0) return TemporaryFile{std::move(temporary), std::move(fd)};
    // Only a name clash is retried, with a fresh random name; after the eighth clash, or on any
    // other error, errno is returned.
    if (errno != EEXIST || attempt == kTemporaryAttempts) return fail(AppError::io_os(errno));
  }
}

VoidResult replace_file_contents(const std::filesystem::path& path, std::string_view text) {
  auto temporary = create_temporary_beside(path);
  if (!temporary) return fail(temporary.error());
  VoidResult done = write_all(temporary->fd.get(), text);
  // release hands the number over so the destructor cannot close it a second time; the result of
  // close is checked because write errors can surface there.
  if (done && ::close(temporary->fd.release()) != 0) done = fail(AppError::io_os(errno));
  if (done) {
    std::error_code ec;
    // The temporary sits in the target's folder, so the rename stays on one filesystem and
    // replaces the target in one step.
    std::filesystem::rename(temporary->path, path, ec);
    if (ec) done = fail(AppError::io_os(ec.value()));
  }
  if (!done) {
    std::error_code ignored;
    // A failed removal is ignored so that the first error is the one returned.
    std::filesystem::remove(temporary->path, ignored);
  }
  return done;
}

}  // namespace veldrane
