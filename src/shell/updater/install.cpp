/*
 * Installs a downloaded release over the running executable on Linux. running_executable_path
 * reads /proc/self/exe at start-up, and check_install_target refuses package-manager paths and
 * folders the user cannot write. InstallTarget opens the executable's folder once, when it is
 * built. install writes the bytes to a held temporary in that folder, gives it the old file's
 * permissions, flushes and closes it, renames it over the executable and then flushes the folder,
 * turning each step's OS error into an UpdateError.
 */
#include "shell/updater/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace veldrane::shell::updater {

namespace {

// A path starting with this counts as the package manager's, unless it also starts with
// kLocalPrefix.
constexpr std::string_view kSystemPrefix = "/usr/";
// Beneath /usr, but the local administrator's, not the package manager's.
constexpr std::string_view kLocalPrefix = "/usr/local/";

// These errno values mean the user may not write there, a read-only file system included; they are
// reported as not writable rather than as a general install failure.
bool is_permission_error(int error_number) {
  return error_number == EACCES || error_number == EPERM || error_number == EROFS;
}

// write may store only part of the bytes or be interrupted by a signal, so this loops until
// everything is written and retries on EINTR; any other error returns false and leaves errno for
// the caller.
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
  // When the old file cannot be examined, falls back to 0755.
  if (::stat(executable.c_str(), &info) != 0) return 0755;
  // Keeps the old file's permission bits without the set-id and sticky bits, and always adds owner
  // read and execute; e.g. 0640 becomes 0740.
  return (info.st_mode & 0777) | S_IRUSR | S_IXUSR;
}

}  // namespace

std::optional<std::filesystem::path> running_executable_path() {
  std::error_code error;
  // Any failure to read the link gives nullopt, which ShellBuilder::build turns into an error.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

UpdateResult<void> check_install_target(const std::filesystem::path& executable) {
  const auto& path = executable.native();
  // Example: /usr/bin/app is refused, while /usr/local/bin/app and /opt/app pass. The test is on
  // the path's text as given, without resolving it first.
  if (path.starts_with(kSystemPrefix) && !path.starts_with(kLocalPrefix)) {
    return tl::unexpected(system_install_error(executable.native()));
  }
  const auto folder = executable.parent_path();
  // access checks against the real user's rights, and its errno is passed on in the error.
  if (::access(folder.c_str(), W_OK) != 0) return tl::unexpected(not_writable_error(folder.native(), errno));
  return {};
}

// For an executable named app, update_prefix_ is ".app.update-". The folder is opened here once,
// and a failure to open it is kept in folder_ and reported by install.
InstallTarget::InstallTarget(std::filesystem::path executable)
    : executable_(std::move(executable)),
      update_prefix_("." + executable_.filename().native() + ".update-"),
      folder_(OpenFolder::open(executable_.parent_path())) {}

std::size_t InstallTarget::remove_leftovers() const {
  // Without an opened folder there is nothing to scan, so it reports 0.
  return folder_ ? folder_->remove_dead_temporaries(update_pattern()) : 0;
}

UpdateResult<void> InstallTarget::install(std::string_view bytes) const {
  // The target is checked on every install, so a folder that is not writable is reported before
  // any file is made.
  if (auto target = check_install_target(executable_); !target) return target;
  const std::string folder = executable_.parent_path().native();
  if (!folder_) return tl::unexpected(install_error("opening", folder, folder_.error().os_error()));
  // Clears the leftovers of earlier runs first, so repeated failed updates do not pile up
  // temporaries.
  remove_leftovers();

  auto file = ReplacingFile::in_folder(*folder_, update_pattern(), executable_.filename());
  if (!file) {
    const int error_number = file.error().os_error();
    if (is_permission_error(error_number)) return tl::unexpected(not_writable_error(folder, error_number));
    return tl::unexpected(install_error("creating a file in", folder, error_number));
  }
  // A failed step leaves the old file; the temporary goes with `file`.
  const std::string temporary = file->temporary_path().native();
  // errno is read as soon as write_all fails, before any later call can change it.
  if (!write_all(::fileno(file->stream()), bytes)) return tl::unexpected(install_error("writing", temporary, errno));
  if (auto closed = file->close({executable_mode(executable_), true}); !closed) {
    using Step = ReplaceFailure::Step;
    const auto& failure = closed.error();
    // Names the step of close that failed: setting the mode, flushing, or closing the stream.
    const char* step = failure.step == Step::Mode ? "making executable" : failure.step == Step::Flush ? "flushing" : "closing";
    return tl::unexpected(install_error(step, temporary, failure.error.os_error()));
  }
  // The rename is the one step that swaps the executable; every return before it leaves the old
  // file in place.
  if (auto moved = file->move_to_name(); !moved) {
    const int error_number = moved.error().error.os_error();
    if (is_permission_error(error_number)) return tl::unexpected(not_writable_error(folder, error_number));
    return tl::unexpected(install_error("replacing", executable_.native(), error_number));
  }
  // After the rename, so the new name survives a crash; a failure here cannot undo the install.
  (void)folder_->flush();
  return {};
}

}  // namespace veldrane::shell::updater
