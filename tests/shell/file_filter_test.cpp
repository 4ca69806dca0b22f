/*
 * Checks extension_pattern: each letter becomes a bracket holding both its cases, other characters
 * stay as they are, and the result is prefixed with "*.".
 */
#include <gtest/gtest.h>

#include "shell/file_filter.h"

namespace veldrane::shell {
namespace {

TEST(FileFilter, MatchesAnExtensionInAnyLetterCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"csv", "*.[cC][sS][vV]"},
      {"JSON", "*.[jJ][sS][oO][nN]"},
      {"mp3", "*.[mM][pP]3"},
      {"", "*."},
  };
  for (const auto& [extension, pattern] : cases) EXPECT_EQ(extension_pattern(extension), pattern) << extension;
}

}  // namespace
}  // namespace veldrane::shell
