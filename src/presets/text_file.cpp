#include "presets/text_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "presets/utf8_text.h"

namespace veldrane {

namespace {

// The stream library reports failures through errno; a failure that set none still needs a text.
AppError stream_error(int error_number, std::string_view fallback) {
  if (error_number != 0) return AppError::io_os(error_number);
  return AppError::io(std::string(fallback));
}

AppError nul_in_path() { return AppError::io("file name contained an unexpected NUL byte"); }

}  // namespace

bool contains_nul(const std::filesystem::path& path) {
  return path.native().find(std::filesystem::path::value_type{}) != std::filesystem::path::string_type::npos;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  if (contains_nul(path)) return fail(nul_in_path());
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(stream_error(errno, "failed to open file"));
  std::string text;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail(stream_error(errno, "failed to read file"));
  if (!is_valid_utf8(text)) return fail(AppError::io("stream did not contain valid UTF-8"));
  return text;
}

VoidResult replace_file_contents(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                 std::string_view text) {
  if (contains_nul(path) || contains_nul(temporary)) return fail(nul_in_path());
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail(stream_error(errno, "failed to create file"));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return fail(stream_error(errno, "failed to write whole buffer"));
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) return fail(AppError::io_os(ec.value()));
  return {};
}

}  // namespace veldrane
