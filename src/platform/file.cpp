#include "platform/file.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/temporary_file.h"

namespace veldrane {

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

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
  auto temporary = create_temporary_beside(path);
  if (!temporary) return fail(temporary.error());
  VoidResult done;
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), temporary->stream.get()) != text.size()) {
    done = fail(AppError::io_os(errno != 0 ? errno : EIO));
  }
  errno = 0;
  if (std::fclose(temporary->stream.release()) != 0 && done) done = fail(AppError::io_os(errno != 0 ? errno : EIO));
  if (done) done = temporary->hold.keep();
  if (done) {
    std::error_code ec;
    std::filesystem::rename(temporary->path, path, ec);
    if (ec) done = fail(AppError::io_os(ec));
  }
  if (!done) {
    std::error_code ignored;
    std::filesystem::remove(temporary->path, ignored);
  }
  return done;
}

}  // namespace veldrane
