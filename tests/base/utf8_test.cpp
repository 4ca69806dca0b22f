/*
 * Checks the text helpers on hand-built byte strings: lossy conversion and validation of UTF-8,
 * conversion between UTF-16 and UTF-8 with unpaired surrogates, the Unicode White_Space test,
 * trimming at both ends, and stepping through text one code point at a time. Ill-formed input
 * becomes one U+FFFD per maximal bad subpart.
 */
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
  // U+FFFD, the replacement character, encoded in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  // The overlong, surrogate and too-high forms get one replacement per byte, since their second
  // byte already breaks the form; E2 82 is a valid start that is cut short, so it yields one
  // replacement.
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
    // The strict conversion fails on any unpaired surrogate; only the valid cases are converted
    // back, and they must round-trip.
    EXPECT_EQ(utf8_from_utf16(c.utf16).has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(utf16_from_utf8(c.lossy), c.utf16);
    }
  }
  // The reverse direction is lossy too: an invalid byte becomes U+FFFD.
  EXPECT_EQ(utf16_from_utf8("a\xFF"), u"a\uFFFD");
}

TEST(UnicodeWhiteSpace, CoversEveryWhiteSpaceCharacterAndNothingElse) {
  const std::vector<char32_t> white = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                                       0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  // Near misses: neighbours of the white code points, and format characters such as U+200B, U+2060
  // and U+FEFF, which are not White_Space.
  const std::vector<char32_t> other = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : other) EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
}

// Ill-formed bytes are no white space: trimming stops at them from either end.
TEST(UnicodeWhiteSpace, TrimsWhiteSpaceAtBothEndsOnly) {
  // U+00A0, U+3000, U+202F and U+0085 are trimmed as written in UTF-8; a byte order mark and
  // U+200B are not, and the spaces between words stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\xA0Kick  Drum\xE3\x80\x80", "Kick  Drum"},
      {"\xE2\x80\xAF\xC2\x85", ""},
      {" \xFF ", "\xFF"},
      {" \xC2", "\xC2"},                  // a cut-short no-break space is not one
      {"x\xC2\xA0\x80 ", "x\xC2\xA0\x80"},  // nor is one followed by a stray continuation byte
      {"\xEF\xBB\xBFx\xE2\x80\x8B", "\xEF\xBB\xBFx\xE2\x80\x8B"},
  };
  for (const auto& [text, trimmed] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trim_unicode_white_space(text), trimmed);
  }
}

TEST(Utf8, NextCodePointReadsEachBadSequenceAsOneReplacement) {
  const std::string text = "a\xC3\xB6\xE2\x82x\xF0\x9F\x8E\xB5\xFF";
  std::vector<char32_t> code_points;
  // next_code_point advances `at` past what it read, so the loop has no step of its own and ends
  // at the text's end.
  for (std::size_t at = 0; at < text.size();) code_points.push_back(next_code_point(text, at));
  // E2 82 before x is one replacement, and the lone FF at the end is another.
  EXPECT_EQ(code_points, (std::vector<char32_t>{U'a', 0xF6, 0xFFFD, U'x', 0x1F3B5, 0xFFFD}));
}

}  // namespace
}  // namespace veldrane
