/*
 * Reads and writes whole text files, and refuses any path that holds a NUL before the file system
 * is touched. Reads also reject content that is not valid UTF-8.
 */
#include "presets/text_file.h"

#include "base/utf8.h"
#include "platform/file.h"

namespace veldrane {

namespace {

AppError nul_in_path() { return AppError::io("file name contained an unexpected NUL byte"); }

}  // namespace

bool contains_nul(const std::filesystem::path& path) {
  // A default-constructed value_type is the NUL of whatever character type the platform's native
  // path string uses, so one check serves narrow and wide paths.
  return path.native().find(std::filesystem::path::value_type{}) != std::filesystem::path::string_type::npos;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  if (contains_nul(path)) return fail(nul_in_path());
  auto text = read_whole_file(path);
  if (!text) return fail(text.error());
  // The UTF-8 check runs only after the whole file has been read, so a read failure is reported
  // before any content check.
  if (!is_valid_utf8(*text)) return fail(AppError::io("stream did not contain valid UTF-8"));
  return text;
}

VoidResult write_text_file(const std::filesystem::path& path, std::string_view text) {
  if (contains_nul(path)) return fail(nul_in_path());
  return replace_file_contents(path, text);
}

}  // namespace veldrane
