#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace veldrane {

// Every file the program reads or replaces is opened here, so the rules below hold everywhere.

// A C stream, closed with the object.
struct StreamCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using StreamPtr = std::unique_ptr<std::FILE, StreamCloser>;

enum class StreamOpen {
  Read,     // an existing regular file, under the rules of ReadOnlyFile::open
  Replace,  // created, or emptied when it exists
};

// A regular file opened for reading in binary mode with 64-bit offsets, closed with the object.
class ReadOnlyFile {
 public:
  // Opening never waits (a FIFO without a writer would block every later command), and anything
  // but a regular file is refused: a folder with the system's own error ("Is a directory" on
  // POSIX systems, "Access is denied" on Windows), anything else with Io "{path} is not a
  // regular file".
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile() = default;
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // One read of at most `len` bytes; 0 at the end of the file.
  Result<std::size_t> read(std::uint8_t* dest, std::size_t len);
  // Moves to an absolute offset.
  VoidResult seek_to(std::uint64_t offset);
  // Moves forward from the current offset; past the end of the file is allowed.
  VoidResult seek_forward(std::uint64_t count);
  // The file's length from its metadata.
  Result<std::uint64_t> length() const;
  // Tells the system that the file is read front to back, so it reads further ahead.
  void expect_sequential_reads();
  // The rest of the file's content.
  Result<std::string> read_rest();
  // A second handle on the same open file; the two share the file position.
  Result<ReadOnlyFile> duplicate() const;

 private:
  friend Result<StreamPtr> open_stream(const std::filesystem::path& path, StreamOpen how);
  explicit ReadOnlyFile(std::intptr_t handle) : handle_(handle) {}
  void close() noexcept;

  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 when closed
};

// The whole content of a regular file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A C stream on a file in binary mode, for the writers that buffer on their own. The error is the
// system's.
Result<StreamPtr> open_stream(const std::filesystem::path& path, StreamOpen how);

// Writes all of `len` bytes at `offset` of the stream's file, past whatever the stream buffers, so
// several threads may write parts of one file that do not overlap at the same time. The stream's
// own position is left to the caller: seek it before its next write. The error is the system's.
VoidResult write_at(std::FILE* stream, std::uint64_t offset, const std::uint8_t* bytes, std::size_t len);

// Writes `text` to a new temporary beside `path` and renames it over `path`, so readers never
// see a half-written file and a failed write leaves the old file in place. The temporary is
// removed when anything fails.
VoidResult replace_file_contents(const std::filesystem::path& path, std::string_view text);

}  // namespace veldrane
