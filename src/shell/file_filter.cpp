/*
 * Builds case-insensitive glob patterns for file-chooser filters by turning each ASCII letter of
 * an extension into a two-letter bracket class.
 */
#include "shell/file_filter.h"

namespace veldrane::shell {

std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // Digits, dots and bytes outside ASCII have no other case and are copied unchanged.
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

}  // namespace veldrane::shell
