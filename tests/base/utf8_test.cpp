#include <gtest/gtest.h>

#include "base/utf8.h"

namespace veldrane {
namespace {

TEST(Utf8, LossyConversionReplacesEachMaximalBadSequence) {
  struct Case {
    std::string in;
    std::string out;
    bool valid;
  };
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

// Windows names are UTF-16 and may hold unpaired surrogates.
TEST(Utf8, Utf16ConversionBothWays) {
  struct Case {
    std::u16string utf16;
    std::string lossy;
    bool valid;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {u"K\u00f6ln", "K\xC3\xB6ln", true},
      {u"\uc138\uc158", "\xEC\x84\xB8\xEC\x85\x98", true},
      {u"\U0001F3B5", "\xF0\x9F\x8E\xB5", true},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", "a" + fffd + "b", false},  // lone high surrogate
      {std::u16string(1, char16_t(0xDC00)), fffd, false},                        // lone low surrogate
      {std::u16string(1, char16_t(0xD83C)), fffd, false},                        // high surrogate at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lossy);
    EXPECT_EQ(lossy_utf8_from_utf16(c.utf16), c.lossy);
    EXPECT_EQ(utf8_from_utf16(c.utf16).has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(utf16_from_utf8(c.lossy), c.utf16);
    }
  }
  EXPECT_EQ(utf16_from_utf8("a\xFF"), u"a\uFFFD");
}

}  // namespace
}  // namespace veldrane
