#include "platform/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/held_files.h"

namespace veldrane {

namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

int open_at(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

enum class Lock { Taken, HeldElsewhere, Unsupported };

// flock locks belong to the open file, so two opens in one process exclude each other too; a
// file system that has no locks (some network shares) is told apart from a lock held elsewhere.
Lock try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Lock::HeldElsewhere : Lock::Unsupported;
  }
}

// Creates a new file named by `pattern` in `folder` (a descriptor, or AT_FDCWD with the folder's
// path) and holds it. A sweep can take the file in the moment between its creation and its lock;
// the sweep then removes it, and the name is given up for another.
Result<TemporaryFile> create_held(int folder, const std::filesystem::path& folder_path, const TemporaryPattern& pattern) {
  for (int attempt = 1;; ++attempt) {
    const std::string name = random_temporary_name(pattern);
    const auto path = folder_path / name;
    // Relative to the folder's descriptor, or the whole path where the calls go through AT_FDCWD.
    const char* at = folder == AT_FDCWD ? path.c_str() : name.c_str();
    const int fd = open_at(folder, at, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < kNameAttempts) continue;
      return fail(AppError::io_os(errno));
    }
    struct stat info;
    const int hold_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hold_fd < 0 || ::fstat(fd, &info) != 0) {
      const int error = errno;
      if (hold_fd >= 0) ::close(hold_fd);
      ::close(fd);
      ::unlinkat(folder, at, 0);
      return fail(AppError::io_os(error));
    }
    auto hold = TemporaryHoldAccess::make(hold_fd, identity_of(info));
    const Lock lock = try_lock(hold_fd);
    if (lock == Lock::HeldElsewhere || ::fstat(fd, &info) != 0 || info.st_nlink == 0) {
      ::close(fd);
      if (attempt < kNameAttempts) continue;
      return fail(AppError::io_os(EEXIST));
    }
    auto stream = write_stream_taking(fd);
    if (!stream) {
      ::unlinkat(folder, at, 0);
      return fail(stream.error());
    }
    return TemporaryFile{path, std::move(*stream), std::move(hold)};
  }
}

// Whether `name` in `folder` is still the file `identity` names.
bool still_named(int folder, const char* name, const FileIdentity& identity) {
  struct stat info;
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(info) == identity;
}

}  // namespace

void close_native_handle(std::intptr_t handle) noexcept { ::close(fd_of(handle)); }

VoidResult set_file_mode(std::FILE* stream, std::uint32_t mode) {
  if (::fchmod(::fileno(stream), static_cast<mode_t>(mode)) != 0) return fail(AppError::io_os(errno));
  return {};
}

VoidResult flush_to_disk(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) != 0) return fail(AppError::io_os(errno != 0 ? errno : EIO));
  if (::fsync(::fileno(stream)) != 0) return fail(AppError::io_os(errno));
  return {};
}

// POSIX systems have no deletion mark; holds never carry one.
VoidResult lift_deletion_mark(std::intptr_t) { return {}; }

Result<TemporaryFile> create_temporary_beside(const std::filesystem::path& final_path,
                                              const TemporaryPattern& pattern) {
  return create_held(AT_FDCWD, final_path.parent_path(), pattern);
}

Result<OpenFolder> OpenFolder::open(const std::filesystem::path& folder) {
  const int fd = open_at(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io_os(errno));
  OpenFolder opened;
  opened.path_ = folder;
  opened.handle_ = fd;
  return opened;
}

Result<OpenFolder> OpenFolder::open_folder(const std::filesystem::path& name) const {
  const int fd = open_at(fd_of(handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io_os(errno));
  OpenFolder opened;
  opened.path_ = path_ / name;
  opened.handle_ = fd;
  return opened;
}

Result<TemporaryFile> OpenFolder::create_temporary(const TemporaryPattern& pattern) const {
  return create_held(fd_of(handle_), path_, pattern);
}

VoidResult OpenFolder::move(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (::renameat(fd_of(handle_), from.c_str(), fd_of(handle_), to.c_str()) != 0) return fail(AppError::io_os(errno));
  return {};
}

VoidResult OpenFolder::remove(const std::filesystem::path& name) const {
  if (::unlinkat(fd_of(handle_), name.c_str(), 0) != 0) return fail(AppError::io_os(errno));
  return {};
}

VoidResult OpenFolder::flush() const {
  if (::fsync(fd_of(handle_)) != 0) return fail(AppError::io_os(errno));
  return {};
}

// A file is taken only once this sweep holds its lock, so a live writer's file, locked since its
// creation, is never taken; and only while its name still leads to the file locked.
std::size_t OpenFolder::remove_dead_temporaries(const TemporaryPattern& pattern) const {
  const int folder = fd_of(handle_);
  const int listing_fd = open_at(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return 0;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    ::close(listing_fd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const char* name = entry->d_name;
    if (!pattern.matches(name)) continue;
    struct stat info;
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    const FileIdentity identity = identity_of(info);
    // Opening a file this process holds could end its lock where locks are per process.
    if (held_here(identity)) continue;
    const int fd = open_at(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    if (::fstat(fd, &info) == 0 && identity_of(info) == identity && try_lock(fd) == Lock::Taken &&
        remove_unless_held(identity, [&] { return still_named(folder, name, identity) && ::unlinkat(folder, name, 0) == 0; })) {
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace veldrane
