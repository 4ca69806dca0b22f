#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/updater/update_error.h"

namespace veldrane::shell::updater {

// The running executable's file as the system resolved it. Read it at start-up: once the file
// is replaced, the system names the old, unlinked file instead.
std::optional<std::filesystem::path> running_executable_path();

// Refuses a target the updater must not replace: an executable under /usr (but not
// /usr/local) belongs to the system's package manager; a folder the user cannot write cannot
// take the new file.
UpdateResult<void> check_install_target(const std::filesystem::path& executable);

// Replaces `executable` with `bytes` in one step: the new file is written beside it under a
// temporary name, made executable and flushed, then renamed over it. A running process keeps
// its old file until it ends. On failure the old file is untouched and no temporary remains.
UpdateResult<void> install_executable(std::string_view bytes, const std::filesystem::path& executable);

}  // namespace veldrane::shell::updater
