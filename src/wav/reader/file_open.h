#pragma once

#include <filesystem>
#include <string>

#include "base/app_error.h"

namespace veldrane {

// Every file the program reads or replaces is opened here, so the rules below hold everywhere.

// An open file descriptor, closed with the object.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// Opens a file for reading. Opening never waits (a FIFO without a writer would block every
// later command), and anything but a regular file is refused: a folder with the system's
// "Is a directory", anything else with Io "{path} is not a regular file".
Result<FileDescriptor> open_regular_file(const std::filesystem::path& path);

// The rest of an open file's content.
Result<std::string> read_rest(const FileDescriptor& fd);
// The whole content of a regular file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A new file under a unique hidden name beside `final_path`, created exclusively: a name that
// exists already, a planted link included, is never opened, so nothing outside the folder's own
// new file can be written through it.
struct TemporaryFile {
  std::filesystem::path path;
  FileDescriptor fd;
};
Result<TemporaryFile> create_temporary_beside(const std::filesystem::path& final_path);

// Writes `text` to a new temporary beside `path` and renames it over `path`, so readers never
// see a half-written file and a failed write leaves the old file in place. The temporary is
// removed when anything fails.
VoidResult replace_file_contents(const std::filesystem::path& path, std::string_view text);

}  // namespace veldrane
