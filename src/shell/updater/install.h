#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/temporary_file.h"
#include "shell/updater/update_error.h"

namespace veldrane::shell::updater {

// The running executable's file as the system resolved it. Read it at start-up: once the file
// is replaced, the system names the old, unlinked file instead.
std::optional<std::filesystem::path> running_executable_path();

// Refuses a target the updater must not replace: an executable under /usr (but not
// /usr/local) belongs to the system's package manager; a folder the user cannot write cannot
// take the new file.
UpdateResult<void> check_install_target(const std::filesystem::path& executable);

// The executable a release replaces, with its folder opened once, when the application starts:
// every later write, flush and rename happens in that folder, even if its path is swapped for a
// link to another one meanwhile.
class InstallTarget {
 public:
  explicit InstallTarget(std::filesystem::path executable);

  const std::filesystem::path& executable() const { return executable_; }

  // Removes the partial updates that earlier runs left beside the executable (a window closed or
  // a process killed while it wrote one); one that a running process is writing stays, held by
  // it. Gives how many it removed.
  std::size_t remove_leftovers() const;

  // Replaces the executable with `bytes` in one step: after the leftovers of earlier runs are
  // removed, the new file is written beside it under a held temporary name
  // (".{name}.update-{random}"), made executable and flushed, then renamed over it. A running
  // process keeps its old file until it ends. On failure the old file is untouched and no
  // temporary remains.
  UpdateResult<void> install(std::string_view bytes) const;

 private:
  TemporaryPattern update_pattern() const { return {update_prefix_, ""}; }

  std::filesystem::path executable_;
  std::string update_prefix_;  // ".{name}.update-"
  Result<OpenFolder> folder_;
};

}  // namespace veldrane::shell::updater
