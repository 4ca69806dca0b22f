#include "shell/updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace veldrane::shell::updater {

namespace {

constexpr std::string_view kSystemPrefix = "/usr/";
// Beneath /usr, but the local administrator's, not the package manager's.
constexpr std::string_view kLocalPrefix = "/usr/local/";

bool is_permission_error(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

// The temporary file beside the target; removed unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Closes the file and gives close's result.
  bool close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }
  void commit() { committed_ = true; }

 private:
  int fd_;
  std::string path_;
  bool committed_ = false;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The old file's permissions, so the new one is executable by the same users.
mode_t executable_mode(const std::filesystem::path& executable) {
  struct stat info {};
  if (::stat(executable.c_str(), &info) != 0) return 0755;
  return (info.st_mode & 0777) | S_IRUSR | S_IXUSR;
}

// After the rename, so the new name survives a crash; a failure here cannot undo the install.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::filesystem::path> running_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

UpdateResult<void> check_install_target(const std::filesystem::path& executable) {
  const auto& path = executable.native();
  if (path.starts_with(kSystemPrefix) && !path.starts_with(kLocalPrefix)) {
    return tl::unexpected(system_install_error(executable.native()));
  }
  const auto folder = executable.parent_path();
  if (::access(folder.c_str(), W_OK) != 0) return tl::unexpected(not_writable_error(folder.native(), errno));
  return {};
}

UpdateResult<void> install_executable(std::string_view bytes, const std::filesystem::path& executable) {
  if (auto target = check_install_target(executable); !target) return target;
  const auto folder = executable.parent_path();

  std::string name = (folder / ("." + executable.filename().native() + ".update-XXXXXX")).native();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    if (is_permission_error(error_number)) return tl::unexpected(not_writable_error(folder.native(), error_number));
    return tl::unexpected(install_error("creating a file in", folder.native(), error_number));
  }
  TemporaryFile temporary(fd, name);

  if (!write_all(temporary.fd(), bytes)) return tl::unexpected(install_error("writing", temporary.path(), errno));
  if (::fchmod(temporary.fd(), executable_mode(executable)) != 0) {
    return tl::unexpected(install_error("making executable", temporary.path(), errno));
  }
  if (::fsync(temporary.fd()) != 0) return tl::unexpected(install_error("flushing", temporary.path(), errno));
  if (!temporary.close()) return tl::unexpected(install_error("closing", temporary.path(), errno));
  if (::rename(temporary.path().c_str(), executable.c_str()) != 0) {
    const int error_number = errno;
    if (is_permission_error(error_number)) return tl::unexpected(not_writable_error(folder.native(), error_number));
    return tl::unexpected(install_error("replacing", executable.native(), error_number));
  }
  temporary.commit();
  sync_folder(folder);
  return {};
}

}  // namespace veldrane::shell::updater
