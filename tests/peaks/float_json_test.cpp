/*
 * Checks that append_f32_json writes the same text as format_f32 for edge values, random bit
 * patterns and values near full scale. It also checks that write_f32_array writes null for NaN and
 * infinities, and that long arrays join correctly.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "base/json_writer.h"
#include "peak_cache/float_json.h"

namespace veldrane {
namespace {

TEST(FloatJson, SameTextAsTheGeneralFormatter) {
  std::vector<float> values = {0.0f,      -0.0f,   1.0f,     -1.0f,       0.5f,     1e-6f,       9.99999e-7f,
                               1e-7f,     1.5e-7f, 1e12f,    9.999999e12f, 1e13f,   123456.78f,  -1.0000305f,
                               0.001f,    100.0f,  1e20f,    3.4028235e38f, 1.4e-45f, 1.1754944e-38f,
                               0.1f,      -2.5e-5f, 16777216.0f, 4294967296.0f};
  // A fixed seed gives the same random values on every run.
  std::mt19937 random(11);
  for (int i = 0; i < 200000; ++i) {
    std::uint32_t bits = random();
    float v;
    std::memcpy(&v, &bits, 4);
    // NaN and infinities are skipped because they have no JSON number form; the array test covers
    // them.
    if (std::isfinite(v)) values.push_back(v);
  }
  for (int i = 0; i < 100000; ++i) values.push_back(std::uniform_real_distribution<float>(-1.1f, 1.1f)(random));
  for (float v : values) {
    std::string text;
    append_f32_json(text, v);
    ASSERT_EQ(text, format_f32(v)) << "bits of the value: " << std::bit_cast<std::uint32_t>(v);
  }
}

TEST(FloatJson, ArrayWritesNullForValuesWithoutJsonForm) {
  const float values[] = {0.25f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                          -1.0f};
  JsonWriter writer;
  writer.begin_object().key("peaks");
  write_f32_array(writer, values, 4);
  writer.key("empty");
  write_f32_array(writer, values, 0);
  writer.end_object();
  EXPECT_EQ(writer.str(), R"({"peaks":[0.25,null,null,-1.0],"empty":[]})");
}

TEST(FloatJson, LongArrayCrossesItsInternalChunks) {
  std::vector<float> values(50000);
  std::string expected = "[";
  // The expected text is built value by value, so a lost comma or value where the writer's chunks
  // meet shows as a mismatch.
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = -static_cast<float>(i) / 3.0f;
    if (i) expected += ',';
    expected += format_f32(values[i]);
  }
  expected += ']';
  JsonWriter writer;
  write_f32_array(writer, values.data(), values.size());
  EXPECT_EQ(writer.str(), expected);
}

}  // namespace
}  // namespace veldrane
