#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "base/app_error.h"
#include "platform/temporary_file.h"

// What the POSIX and Windows halves of temporary_file.h share; nothing outside src/platform
// includes it.
namespace veldrane {

struct TemporaryHoldAccess {
  // A hold on the file behind `handle`, which it owns from now on; registered while it lives.
  static TemporaryHold make(std::intptr_t handle, std::optional<FileIdentity> identity);
  // Records that the file is marked for deletion, which `keep` lifts.
  static void marked(TemporaryHold& hold) { hold.marked_ = true; }
};

// Each half's own: closing a descriptor or a HANDLE, lifting a deletion mark, and a C stream in
// binary mode for writing that takes a descriptor or HANDLE over (closed when that fails).
void close_native_handle(std::intptr_t handle) noexcept;
VoidResult lift_deletion_mark(std::intptr_t handle);
Result<StreamPtr> write_stream_taking(std::intptr_t handle);
// The file behind a stream given permission bits (nothing on Windows), and its written bytes
// taken to disk.
VoidResult set_file_mode(std::FILE* stream, std::uint32_t mode);
VoidResult flush_to_disk(std::FILE* stream);

// A name by `pattern` with a new random part.
std::string random_temporary_name(const TemporaryPattern& pattern);
// How many new names a temporary's creation tries before it gives up: a name is given up when it
// exists already, or when a sweep took the file in the moment before its hold.
inline constexpr int kNameAttempts = 8;

// The files this process holds. A sweep skips them even where the file system's locks do not
// tell two holders in one process apart (locks emulated on network file systems).
bool held_here(const FileIdentity& identity);
// Runs `remove` with the register locked, unless the file is held here; gives what it gave.
bool remove_unless_held(const FileIdentity& identity, const std::function<bool()>& remove);

}  // namespace veldrane
