/*
 * Holds the parts of file access that every platform shares: moving and closing ReadOnlyFile
 * handles, reading a file to its end, and replacing a file through a temporary beside it. Opening,
 * reading and closing come from each platform's own half.
 */
#include "platform/file.h"

#include <cerrno>
#include <utility>

#include "platform/temporary_file.h"

namespace veldrane {

// The source is left holding -1, so its destructor closes nothing.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before the new one is taken. The self-check keeps a
    // self-move from closing the very handle it would keep.
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

// Reads 64 KiB at a time from the current offset until a read gives 0. An error drops whatever was
// read so far.
Result<std::string> ReadOnlyFile::read_rest() {
  std::string text;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    auto n = read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail(file.error());
  return file->read_rest();
}

VoidResult replace_file_contents(const std::filesystem::path& path, std::string_view text) {
  auto file = ReplacingFile::beside(path);
  if (!file) return fail(file.error());
  // Cleared so that a short write which sets no errno reports EIO rather than a stale error.
  errno = 0;
  // Empty text skips the write, and the file is still replaced, leaving it empty.
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file->stream()) != text.size()) {
    return fail(AppError::io_os(errno != 0 ? errno : EIO));
  }
  if (auto replaced = file->replace(); !replaced) return fail(replaced.error().error);
  return {};
}

}  // namespace veldrane
