#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/app_error.h"
#include "platform/file.h"

namespace veldrane {

// Files are written under hidden temporary names and moved to their own names once complete.
// While a process writes or moves one, it holds it (TemporaryHold). A file of such a name that no
// process holds is the leftover of a process that ended first (killed, crashed, its window
// closed), and a sweep (OpenFolder::remove_dead_temporaries) removes it. Whether a process is
// alive is told by the hold alone, never by the file's age: an export may write for an hour.

// A kind of temporary name: `prefix`, a random part of 16 lower-case hexadecimal digits, then
// `suffix`. Only names of exactly that form are the program's own: a sweep takes no other name,
// however alike ("{prefix}notes{suffix}" may be the user's).
struct TemporaryPattern {
  std::string_view prefix;
  std::string_view suffix;

  bool matches(std::string_view name) const;
};

// The temporaries of exported files, saved presets and snapshots, and peak cache files.
inline constexpr TemporaryPattern kPartPattern{".veldrane-", ".part"};

// Which file a hold is on: a device and a file number on POSIX systems, a volume and a file
// index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;

  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// A file held by this process. While the object lives no sweep removes the file, in this
// process or another: the hold is a lock on the file, which the system lets go of when the
// process ends, however it ends. On Windows the hold of a new temporary also marks it for
// deletion once its last handle closes, so a process killed while writing leaves none behind.
// A file system without locks gives holds that hold nothing; a sweep there removes nothing.
class TemporaryHold {
 public:
  TemporaryHold() = default;
  TemporaryHold(TemporaryHold&& other) noexcept;
  TemporaryHold& operator=(TemporaryHold&& other) noexcept;
  TemporaryHold(const TemporaryHold&) = delete;
  TemporaryHold& operator=(const TemporaryHold&) = delete;
  ~TemporaryHold();

  // Lifts the deletion mark, so the file outlives the process. Called before the file is moved
  // to its name, where a file still marked would be deleted; the lock stays until the hold is
  // dropped, after the move.
  VoidResult keep();

 private:
  friend struct TemporaryHoldAccess;
  void release() noexcept;

  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE holding the lock; -1 when none
  std::optional<FileIdentity> identity_;
  bool marked_ = false;  // marked for deletion (Windows)
};

// A new, held file under a temporary name, created exclusively: a name that exists already, a
// planted link included, is never opened, so nothing outside the folder's own new file can be
// written through it.
struct TemporaryFile {
  std::filesystem::path path;
  StreamPtr stream;
  TemporaryHold hold;
};

// A new temporary named by `pattern` beside `final_path`.
Result<TemporaryFile> create_temporary_beside(const std::filesystem::path& final_path,
                                              const TemporaryPattern& pattern = kPartPattern);

// How a complete temporary is finished before it takes its name.
struct ReplaceOptions {
  // Permission bits the file takes (POSIX systems only); none keeps those it was created with.
  std::optional<std::uint32_t> mode;
  // The file's bytes go to disk before it takes its name, so a crash right after the move cannot
  // leave an empty file under that name.
  bool flush = false;
};

// The step of finishing or moving a temporary that failed, with the system's error.
struct ReplaceFailure {
  enum class Step : std::uint8_t { Mode, Flush, Close, Move };
  Step step = Step::Close;
  AppError error;
};

class OpenFolder;

// A new file written under a held temporary name and moved to its final name in one step once
// complete, so readers never see a half-written file and a failure leaves the file it would
// replace in place. Dropped before the move, it closes and removes its temporary.
class ReplacingFile {
 public:
  // Beside `final_path`, named by kPartPattern.
  static Result<ReplacingFile> beside(const std::filesystem::path& final_path);
  // In `folder` (which must outlive it), named by `pattern`, to take the name `final_name` there.
  static Result<ReplacingFile> in_folder(const OpenFolder& folder, const TemporaryPattern& pattern,
                                         std::filesystem::path final_name);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // The stream to write through, until `close`.
  std::FILE* stream() const { return temporary_.stream.get(); }
  const std::filesystem::path& temporary_path() const { return temporary_.path; }

  // Gives the file its mode, writes it to disk as `options` ask, and closes it.
  tl::expected<void, ReplaceFailure> close(const ReplaceOptions& options = {});
  // Moves the closed file to its name, replacing what is there (Step::Move on failure).
  tl::expected<void, ReplaceFailure> move_to_name();
  // `close` and then `move_to_name`.
  tl::expected<void, ReplaceFailure> replace(const ReplaceOptions& options = {});

 private:
  ReplacingFile(TemporaryFile temporary, const OpenFolder* folder, std::filesystem::path final_path)
      : temporary_(std::move(temporary)), folder_(folder), final_path_(std::move(final_path)) {}
  void discard() noexcept;

  TemporaryFile temporary_;
  const OpenFolder* folder_ = nullptr;  // moves and removals are made in it when given
  std::filesystem::path final_path_;     // a name in folder_, else a path
};

// A folder opened once. Files are created, moved and removed in the folder the handle opened,
// even when its path is later made to lead elsewhere (a link planted in its place): POSIX calls
// are made relative to the handle, and on Windows the open handle keeps the folder from being
// renamed or deleted.
class OpenFolder {
 public:
  static Result<OpenFolder> open(const std::filesystem::path& folder);
  // The folder named `name` in this folder, only where that name is the folder itself: a link
  // there (a symbolic link, or a junction on Windows) is refused, not followed.
  Result<OpenFolder> open_folder(const std::filesystem::path& name) const;

  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  const std::filesystem::path& path() const { return path_; }

  // A new temporary named by `pattern` in this folder.
  Result<TemporaryFile> create_temporary(const TemporaryPattern& pattern) const;
  // Moves the file named `from` to the name `to`, both in this folder, replacing a file there.
  VoidResult move(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Removes the file named `name` in this folder.
  VoidResult remove(const std::filesystem::path& name) const;
  // Writes the folder's names to disk, so a move survives a crash (Windows does that itself).
  VoidResult flush() const;
  // Removes every file named by `pattern` that no process holds; gives how many it removed.
  std::size_t remove_dead_temporaries(const TemporaryPattern& pattern) const;

 private:
  OpenFolder() = default;
  void close() noexcept;

  std::filesystem::path path_;
  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE
};

}  // namespace veldrane
