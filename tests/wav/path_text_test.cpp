/*
 * Checks that lossy_utf8 replaces each maximal ill-formed byte run with one replacement sequence
 * and leaves valid text as it is, that is_valid_utf8 agrees on which inputs are valid, and that
 * lossy_path_text does the same replacement on a path's name.
 */
#include <gtest/gtest.h>

#include "wav/reader/path_text.h"

namespace veldrane {
namespace {

TEST(PathText, LossyConversionReplacesEachMaximalBadSequence) {
  struct Case {
    std::string in;
    std::string out;
    bool valid;
  };
  // Every expected output is built from copies of this sequence, so the number of copies in a case
  // is the number of bad runs lossy_utf8 must find.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain/ascii", "plain/ascii", true},
      {"K\xC3\xB6ln/\xEC\x84\xB8\xEC\x85\x98", "K\xC3\xB6ln/\xEC\x84\xB8\xEC\x85\x98", true},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5", true},
      {"a\xFF" "b", "a" + fffd + "b", false},
      {"\xC3", fffd, false},                                // cut short at the end
      {"\xE2\x82" "x", fffd + "x", false},                  // truncated three-byte form is one subpart
      {"\xC0\xAF", fffd + fffd, false},                     // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd, false},          // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, false},  // above U+10FFFF
      {"\x80\x80", fffd + fffd, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
}

TEST(PathText, PathsWithInvalidNames) {
  EXPECT_EQ(lossy_path_text(std::filesystem::path("/tmp/take\xFE.wav")), "/tmp/take\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace veldrane
