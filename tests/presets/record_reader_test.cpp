/*
 * Table-driven checks of read_track_config_update on parsed nlohmann JSON values. A track update
 * is read either from an object, where unknown members are ignored and mode may be a plain string
 * or a single-key map, or from a four-element array. Each fault yields one message, for the first
 * problem found.
 */
#include <gtest/gtest.h>

#include "commands/record_reader.h"

namespace veldrane {
namespace {

using nlohmann::json;

// The expected error message, compared only when the case is meant to fail.
struct ValueCase {
  const char* input;
  const char* error;  // empty when the update reads
};

class TrackConfigUpdateValueTest : public ::testing::TestWithParam<ValueCase> {};

// Success and failure are told apart by whether the case's error text is empty.
TEST_P(TrackConfigUpdateValueTest, ReadsOrReportsTheFirstFault) {
  const auto& c = GetParam();
  auto read = read_track_config_update(json::parse(c.input));
  if (std::string(c.error).empty()) {
    ASSERT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// In the duplicate-index case, the later value -1 is the one judged. Arrays must hold exactly four
// elements, with one message for too few and another for too many. Mode names match
// case-sensitively, so mono is an unknown variant. A non-integer index is a type error, while a
// negative one is a value error.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackConfigUpdateValueTest,
    ::testing::Values(
        ValueCase{R"({"index":1,"name":"Kick","mode":"Mono","enabled":true})", ""},
        ValueCase{R"({"index":1,"name":"Kick","mode":{"StereoLeft":null},"enabled":true,"color":"red"})", ""},
        ValueCase{R"([0,"Kick","Mono",true])", ""},
        ValueCase{R"({"index":1,"name":"Kick","mode":"Mono"})", "missing field `enabled`"},
        ValueCase{R"({"enabled":true})", "missing field `index`"},
        // Keys are read in ascending order: "enabled" is judged before "index".
        ValueCase{R"({"index":-1,"name":"Kick","mode":"Mono","enabled":1})",
                  "invalid type: integer `1`, expected a boolean"},
        ValueCase{R"({"index":-1,"name":"Kick","mode":"Mono","enabled":true})",
                  "invalid value: integer `-1`, expected usize"},
        ValueCase{R"({"index":1.5,"name":"Kick","mode":"Mono","enabled":true})",
                  "invalid type: floating point `1.5`, expected usize"},
        ValueCase{R"({"index":1,"name":"Kick","mode":"mono","enabled":true})",
                  "unknown variant `mono`, expected one of `Mono`, `StereoLeft`, `StereoRight`"},
        ValueCase{R"({"index":1,"name":"Kick","mode":3,"enabled":true})",
                  "invalid type: integer `3`, expected string or map"},
        ValueCase{R"({"index":1,"name":null,"mode":"Mono","enabled":true})",
                  "invalid type: null, expected a string"},
        ValueCase{R"({"index":1,"name":"Kick","mode":"Mono","enabled":true,"index":-1})",
                  "invalid value: integer `-1`, expected usize"},
        ValueCase{R"([0,"Kick","Mono"])", "invalid length 3, expected struct TrackConfigUpdate with 4 elements"},
        ValueCase{R"([0,"Kick","Mono",true,5])", "invalid length 5, expected fewer elements in array"},
        ValueCase{R"([0,7])", "invalid type: integer `7`, expected a string"},
        ValueCase{R"("x")", "invalid type: string \"x\", expected struct TrackConfigUpdate"},
        ValueCase{R"(null)", "invalid type: null, expected struct TrackConfigUpdate"}));

// The members arrive out of order, and each still lands in its own field of the update.
TEST(TrackConfigUpdateValue, KeepsTheValues) {
  auto read = read_track_config_update(json::parse(R"({"mode":"StereoRight","index":7,"enabled":false,"name":"Bass"})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (TrackConfigUpdate{7, "Bass", TrackMode::StereoRight, false}));
}

}  // namespace
}  // namespace veldrane
