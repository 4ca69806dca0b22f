#include "shell/updater/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

InstallTarget::InstallTarget(std::filesystem::path executable)
    : executable_(std::move(executable)),
      update_prefix_("." + executable_.filename().native() + ".update-"),
      folder_(OpenFolder::open(executable_.parent_path())) {}

std::size_t InstallTarget::remove_leftovers() const {
  return folder_ ? folder_->remove_dead_temporaries(update_pattern()) : 0;
}

UpdateResult<void> InstallTarget::install(std::string_view bytes) const {
  if (auto target = check_install_target(executable_); !target) return target;
  const std::string folder = executable_.parent_path().native();
  if (!folder_) return tl::unexpected(install_error("opening", folder, folder_.error().os_error()));
  remove_leftovers();

  auto temporary = folder_->create_temporary(update_pattern());
  if (!temporary) {
    const int error_number = temporary.error().os_error();
    if (is_permission_error(error_number)) return tl::unexpected(not_writable_error(folder, error_number));
    return tl::unexpected(install_error("creating a file in", folder, error_number));
  }
  const auto name = temporary->path.filename();
  auto failed = [&](std::string_view step, int error_number) {
    folder_->remove(name);
    return tl::unexpected(install_error(step, temporary->path.native(), error_number));
  };
  const int fd = ::fileno(temporary->stream.get());
  if (!write_all(fd, bytes)) return failed("writing", errno);
  if (::fchmod(fd, executable_mode(executable_)) != 0) return failed("making executable", errno);
  if (::fsync(fd) != 0) return failed("flushing", errno);
  if (std::fclose(temporary->stream.release()) != 0) return failed("closing", errno);
  if (auto moved = folder_->move(name, executable_.filename()); !moved) {
    const int error_number = moved.error().os_error();
    folder_->remove(name);
    if (is_permission_error(error_number)) return tl::unexpected(not_writable_error(folder, error_number));
    return tl::unexpected(install_error("replacing", executable_.native(), error_number));
  }
  // After the rename, so the new name survives a crash; a failure here cannot undo the install.
  (void)folder_->flush();
  return {};
}

}  // namespace veldrane::shell::updater
