// The one spelling of the numbers in the program's own names: 16 lower-case hexadecimal digits.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex16.h"

namespace veldrane {
namespace {

// The cases cover zero padding to the full width, a value using all sixteen digits, and the
// all-ones maximum.
TEST(Hex16, SpellsEveryNumberInSixteenLowerCaseDigits) {
  struct Case {
    std::uint64_t value;
    std::string text;
  };
  const std::vector<Case> cases{
      {0, "0000000000000000"},
      {0xabcdef, "0000000000abcdef"},
      {0x0123456789abcdefULL, "0123456789abcdef"},
      {0xffffffffffffffffULL, "ffffffffffffffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex16(c.value), c.text);
    // Each spelling produced must also be accepted back.
    EXPECT_TRUE(is_hex16(hex16(c.value))) << c.text;
  }
}

// Only exactly sixteen characters from 0-9 and a-f are accepted. One upper-case digit, a length of
// 15 or 17, a space, an 0x prefix or an empty text each make it refuse.
TEST(Hex16, TakesBackOnlyThatSpelling) {
  struct Case {
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases{
      {"0123456789abcdef", true},
      {"0123456789ABCDEF", false},  // another program's, or the user's
      {"0123456789abcdeF", false},
      {"0123456789abcde", false},
      {"0123456789abcdef0", false},
      {"0123456789abcdeg", false},
      {" 123456789abcdef", false},
      {"0x23456789abcdef", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hex16(c.text), c.taken) << c.text;
}

}  // namespace
}  // namespace veldrane
