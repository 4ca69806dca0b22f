#include "platform/temporary_file.h"

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/folder.h"
#include "platform/held_files.h"
#include "platform/paths.h"
#include "platform/windows/system_path.h"

namespace veldrane {

namespace {

// Other programs may go on reading, writing, renaming or deleting a held file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock is one byte far beyond any file's end: a locked range blocks reads and writes of other
// handles, and no one reads or writes there.
constexpr DWORD kLockOffsetLow = 0;
constexpr DWORD kLockOffsetHigh = 0x40000000;

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t raw_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

AppError system_error(DWORD code) {
  return AppError::io_os(std::error_code(static_cast<int>(code), std::system_category()));
}

enum class Lock { Taken, HeldElsewhere, Unsupported };

// Byte-range locks belong to the open file, so two opens in one process exclude each other too.
Lock try_lock(HANDLE handle) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return Lock::Taken;
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Lock::HeldElsewhere : Lock::Unsupported;
}

std::optional<FileIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool delete_pending(HANDLE handle) {
  FILE_STANDARD_INFO info;
  return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

bool set_deletion_mark(HANDLE handle, bool marked) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked)};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// CREATE_NEW fails on any name that exists, a link included, so nothing is written through one.
// A second handle holds the file: its lock, and its mark for deletion, which has the system
// delete the file once the stream and that handle are both closed, a process killed half-way
// included, unless the mark is lifted first. The mark needs DELETE access, which the final move
// needs anyway. A sweep can take the file in the moment between its creation and its lock; it
// then marks it for deletion, and the name is given up for another. A file system that takes no
// lock or no mark still gets the file, without that protection.
Result<TemporaryFile> create_held(const std::filesystem::path& folder, const TemporaryPattern& pattern) {
  for (int attempt = 1;; ++attempt) {
    auto path = folder / random_temporary_name(pattern);
    HANDLE raw = CreateFileW(extended_path(path).c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < kNameAttempts) continue;
      return fail(system_error(error));
    }
    HANDLE second = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, raw, process, &second, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      const AppError error = last_system_error();
      set_deletion_mark(raw, true);
      CloseHandle(raw);
      return fail(error);
    }
    auto hold = TemporaryHoldAccess::make(raw_of(second), identity_of(second));
    if (try_lock(second) == Lock::HeldElsewhere || delete_pending(second)) {
      CloseHandle(raw);
      if (attempt < kNameAttempts) continue;
      return fail(system_error(ERROR_FILE_EXISTS));
    }
    if (set_deletion_mark(second, true)) TemporaryHoldAccess::marked(hold);
    auto stream = write_stream_taking(raw_of(raw));
    if (!stream) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);  // where the file system took no mark
      return fail(stream.error());
    }
    return TemporaryFile{std::move(path), std::move(*stream), std::move(hold)};
  }
}

}  // namespace

void close_native_handle(std::intptr_t handle) noexcept { CloseHandle(handle_of(handle)); }

// A file whose mark stays is deleted with the hold, and the caller, told so, must not move it.
VoidResult lift_deletion_mark(std::intptr_t handle) {
  if (!set_deletion_mark(handle_of(handle), false)) return fail(last_system_error());
  return {};
}

Result<TemporaryFile> create_temporary_beside(const std::filesystem::path& final_path,
                                              const TemporaryPattern& pattern) {
  return create_held(final_path.parent_path(), pattern);
}

// Without FILE_SHARE_DELETE, nothing can rename or delete the folder while it is open.
Result<OpenFolder> OpenFolder::open(const std::filesystem::path& folder) {
  HANDLE raw = CreateFileW(extended_path(folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(last_system_error());
  OpenFolder opened;
  opened.path_ = folder;
  opened.handle_ = raw_of(raw);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(raw, &info)) return fail(last_system_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(system_error(ERROR_DIRECTORY));
  return opened;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or a junction itself, which is then refused;
// a folder with a reparse point of another kind (a cloud file's, say) is still the folder itself.
Result<OpenFolder> OpenFolder::open_folder(const std::filesystem::path& name) const {
  const auto folder = path_ / name;
  HANDLE raw = CreateFileW(extended_path(folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(last_system_error());
  OpenFolder opened;
  opened.path_ = folder;
  opened.handle_ = raw_of(raw);
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!GetFileInformationByHandleEx(raw, FileAttributeTagInfo, &info, sizeof info)) return fail(last_system_error());
  const bool link =
      (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(info.ReparseTag);
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || link) return fail(system_error(ERROR_DIRECTORY));
  return opened;
}

Result<TemporaryFile> OpenFolder::create_temporary(const TemporaryPattern& pattern) const {
  return create_held(path_, pattern);
}

VoidResult OpenFolder::move(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (!MoveFileExW(extended_path(path_ / from).c_str(), extended_path(path_ / to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(last_system_error());
  }
  return {};
}

VoidResult OpenFolder::remove(const std::filesystem::path& name) const {
  if (!DeleteFileW(extended_path(path_ / name).c_str())) return fail(last_system_error());
  return {};
}

VoidResult OpenFolder::flush() const { return {}; }

// A file is taken only once this sweep holds its lock, so a live writer's file, locked since its
// creation, is never taken. The file is removed by marking it, so that its name goes with the
// last handle.
std::size_t OpenFolder::remove_dead_temporaries(const TemporaryPattern& pattern) const {
  auto names = folder_entries(path_);
  if (!names) return 0;
  std::size_t removed = 0;
  for (const auto& name : *names) {
    const auto text = path_utf8(name).value_or("");
    if (!pattern.matches(text)) continue;
    OwnedHandle file(CreateFileW(extended_path(path_ / name).c_str(), GENERIC_READ | DELETE, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) continue;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    const auto identity = identity_of(file.get());
    if (!identity || held_here(*identity) || try_lock(file.get()) != Lock::Taken) continue;
    if (remove_unless_held(*identity, [&] { return set_deletion_mark(file.get(), true); })) ++removed;
  }
  return removed;
}

// Windows files have no permission bits of this kind; the file keeps those of its folder.
VoidResult set_file_mode(std::FILE*, std::uint32_t) { return {}; }

VoidResult flush_to_disk(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) != 0) return fail(AppError::io_os(errno != 0 ? errno : EIO));
  const auto raw = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (raw == INVALID_HANDLE_VALUE || !FlushFileBuffers(raw)) return fail(last_system_error());
  return {};
}

}  // namespace veldrane
