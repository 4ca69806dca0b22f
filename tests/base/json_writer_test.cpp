/*
 * Checks JsonWriter and its number formatting. Numbers are printed as the shortest text that reads
 * back as the same value at their own precision, always with a fraction or an exponent, so whole
 * numbers end in ".0". Values that are not finite become null.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/json_writer.h"

namespace veldrane {
namespace {

TEST(JsonNumbers, Float32IsShortestTextOfTheFloatItself) {
  struct Case {
    float value;
    const char* text;
  };
  // The switch to exponent form shows here: 1e-6f stays plain as 0.000001 but 9.9e-7f becomes
  // 9.9e-7, and 9.999999e12f is written out in full while 1e13f is not. 33.333332 shows the
  // float's own digits, not a double's.
  const Case cases[] = {
      {100.0f, "100.0"}, {12.5f, "12.5"},   {0.1f, "0.1"},         {0.0f, "0.0"},
      {-0.0f, "-0.0"},   {33.333332f, "33.333332"}, {1e-6f, "0.000001"}, {9.9e-7f, "9.9e-7"},
      {1.5e-7f, "1.5e-7"}, {1e13f, "1e13"}, {9.999999e12f, "9999999000000.0"}, {-2.5f, "-2.5"},
      {3e20f, "3e20"},   {1.25e-10f, "1.25e-10"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

TEST(JsonNumbers, Float64IsShortestTextOfTheDouble) {
  struct Case {
    double value;
    const char* text;
  };
  // For doubles the plain range ends earlier, since 1e-5 is plain and 1e-6 is not.
  // 9007199254740993.0 cannot be held exactly, so it prints as 9007199254740992.0.
  const Case cases[] = {
      {0.1, "0.1"}, {1.0, "1.0"}, {3600.0, "3600.0"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
      {1e16, "1e16"}, {9007199254740993.0, "9007199254740992.0"}, {2.0 / 3.0, "0.6666666666666666"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
  EXPECT_EQ(format_f64_plain(1.5), "1.5");
  // The plain form never uses an exponent: 2^64 keeps its shortest digits and is padded with
  // zeros.
  EXPECT_EQ(format_f64_plain(18446744073709551616.0), "18446744073709552000.0");
  EXPECT_EQ(format_f64_plain(1e-7), "0.0000001");
}

TEST(JsonWriter, NotFiniteValuesAreNull) {
  JsonWriter w;
  w.begin_array()
      .f32(std::numeric_limits<float>::quiet_NaN())
      .f32(std::numeric_limits<float>::infinity())
      .f64(-std::numeric_limits<double>::infinity())
      .end_array();
  EXPECT_EQ(w.str(), "[null,null,null]");
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  auto write = [](JsonWriter& w) {
    w.begin_object()
        .key("name").string("a\"b\\c\n\t\x01/\xc3\xa9")
        .key("tracks").begin_array().end_array()
        .key("list").begin_array().u64(1).i64(-2).boolean(true).null().end_array()
        .key("o").begin_object().end_object()
        .end_object();
  };
  JsonWriter compact;
  write(compact);
  EXPECT_EQ(compact.str(),
            "{\"name\":\"a\\\"b\\\\c\\n\\t\\u0001/\xc3\xa9\",\"tracks\":[],\"list\":[1,-2,true,null],\"o\":{}}");
  JsonWriter pretty(true);
  write(pretty);
  EXPECT_EQ(pretty.str(),
            "{\n  \"name\": \"a\\\"b\\\\c\\n\\t\\u0001/\xc3\xa9\",\n  \"tracks\": [],\n  \"list\": [\n    1,\n"
            "    -2,\n    true,\n    null\n  ],\n  \"o\": {}\n}");
}

}  // namespace
}  // namespace veldrane
