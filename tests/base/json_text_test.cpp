/*
 * Checks json_text, whose output is compact with no spaces after commas. Invalid UTF-8 inside
 * strings becomes the replacement character U+FFFD, the bytes EF BF BD, instead of raising an
 * error, while valid multi-byte text is left as it is.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace veldrane {
namespace {

TEST(JsonText, IsCompactAndReplacesBadUtf8InsteadOfThrowing) {
  struct Case {
    const char* name;
    nlohmann::json value;
    const char* text;
  };
  const Case cases[] = {
      {"plain text", "take 1", R"("take 1")"},
      {"valid non-ASCII kept as it is", "\xEC\x9D\x8C", "\"\xEC\x9D\x8C\""},
      {"a stray byte", "a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"a sequence cut short at the end", "a\xE2\x82", "\"a\xEF\xBF\xBD\""},
      {"inside a list, without spaces", nlohmann::json::array({"x\xC3", 1}), "[\"x\xEF\xBF\xBD\",1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_text(c.value), c.text);
  }
  // ordered_json keeps insertion order, so "b" before "a" shows that json_text does not sort keys
  // and that replacement works in object values too.
  nlohmann::ordered_json ordered;
  ordered["b"] = "\xFF";
  ordered["a"] = 1;
  EXPECT_EQ(json_text(ordered), "{\"b\":\"\xEF\xBF\xBD\",\"a\":1}");
}

}  // namespace
}  // namespace veldrane
