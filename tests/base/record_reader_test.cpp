/*
 * Checks how records are read from JSON and how each fault is worded. A track config update is
 * read from an already parsed value, so its errors carry no position. A preset is read from raw
 * text through preset_spec, and its errors end with the line and column where reading stopped.
 * Both accept a record as an object with its members in any order, ignoring unknown members, or as
 * an array of its fields in order. Missing fields, wrongly typed fields, bad mode variants and
 * arrays of the wrong length each produce their own message, and in text a duplicated field is
 * reported too.
 */
#include <gtest/gtest.h>

#include "base/record_reader.h"
#include "commands/session_commands.h"
#include "presets/preset_file.h"

namespace veldrane {
namespace {

using nlohmann::json;

struct ValueCase {
  const char* input;
  const char* error;  // empty when the update reads
};

class TrackConfigUpdateValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TrackConfigUpdateValueTest, ReadsOrReportsTheFirstFault) {
  const auto& c = GetParam();
  // The reader returns either the update or the error text that these cases compare word for word.
  auto read = read_track_config_update(json::parse(c.input));
  if (std::string(c.error).empty()) {
    ASSERT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// The cases cover the object form, where extra members such as color are ignored, and the
// four-element array form in field order. The duplicate "index" case fails on the later -1,
// because that is the value the parsed object keeps. A mode is a variant name or a single-key map,
// so a number is refused as neither.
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

// The keys are given out of order, yet each value lands in its own field.
TEST(TrackConfigUpdateValue, KeepsTheValues) {
  auto read = read_track_config_update(json::parse(R"({"mode":"StereoRight","index":7,"enabled":false,"name":"Bass"})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (TrackConfigUpdate{7, "Bass", TrackMode::StereoRight, false}));
}

}  // namespace
}  // namespace veldrane

namespace veldrane {
namespace {

struct TextCase {
  const char* name;
  std::string text;
  std::string error;  // empty when the preset reads
};

// Names each instantiated case after its name field, so the names must be valid test identifiers.
std::string text_case_name(const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

class PresetTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PresetTextTest, ReadsOrReportsWhereItStopped) {
  const auto& c = GetParam();
  // Raw text is read here, so unlike the value cases the errors carry a line and column.
  auto read = preset_spec().read_text(c.text);
  if (c.error.empty()) {
    ASSERT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// One complete track in object form, shared by the cases that need a valid track list.
const std::string kTrack = R"({"index":0,"name":"Kick","mode":"Mono","enabled":true})";

// Positions count from 1 and point to where reading stopped. In MissingName, the 13-character text
// ends at column 13, its closing brace, where the absent name becomes known. In DuplicateName,
// column 18 ends the second "name" key. DeepNesting fails at the 129th bracket.
// DeepInUnknownMember fails at its 128th bracket because the enclosing object counts too, so
// skipped members are held to the same limit. In LongBadString, column 5010 follows 9 prefix
// characters and 5000 letters, and only the last 32 letters are quoted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetTextTest,
    ::testing::Values(
        TextCase{"Plain", R"({"name":"P","tracks":[)" + kTrack + "]}", ""},
        TextCase{"ArrayForms", R"(["P",[[0,"Kick","Mono",true],[1,"Snare",{"StereoLeft":null},false]]])", ""},
        TextCase{"ExtraMembersAnywhere",
                 R"({"x":{"a":[1,{"b":2}]},"name":"P","tracks":[{"index":0,"name":"a","mode":"Mono",)"
                 R"("enabled":true,"color":[1,[2]]}],"extra":null})",
                 ""},
        TextCase{"WhiteSpace", "\t{\r\n \"name\" : \"P\" ,\n\"tracks\":[ ] }\n ", ""},
        TextCase{"MissingName", R"({"tracks":[]})", "missing field `name` at line 1 column 13"},
        TextCase{"MissingTrackField", R"({"name":"P","tracks":[{"index":0,"name":"a","enabled":true}]})",
                 "missing field `mode` at line 1 column 59"},
        TextCase{"DuplicateName", R"({"name":"P","name":"Q","tracks":[]})", "duplicate field `name` at line 1 column 18"},
        TextCase{"DuplicateInTrack", R"({"name":"P","tracks":[{"index":0,"index":1}]})",
                 "duplicate field `index` at line 1 column 40"},
        TextCase{"ByteOrderMark", "\xEF\xBB\xBF{\"name\":\"P\",\"tracks\":[]}", "expected value at line 1 column 1"},
        TextCase{"ShortArray", R"(["P"])", "invalid length 1, expected struct Preset with 2 elements at line 1 column 5"},
        TextCase{"LongArray", R"(["P",[],1,{"a":[]}])",
                 "invalid length 4, expected fewer elements in array at line 1 column 19"},
        TextCase{"ShortTrackArray", R"(["P",[[0,"a"]]])",
                 "invalid length 2, expected struct PresetTrack with 4 elements at line 1 column 13"},
        TextCase{"NumberName", R"({"name":5,"tracks":[]})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        TextCase{"NumberAtEnd", R"(["P",[[1.0)", "invalid type: floating point `1.0`, expected u64 at line 1 column 10"},
        TextCase{"NegativeIndex", "{\"name\":\"P\",\n\"tracks\":[{\"index\":-3}]}",
                 "invalid value: integer `-3`, expected u64 at line 2 column 21"},
        TextCase{"ExponentIndex", R"(["P",[[1e3,"a","Mono",true]]])",
                 "invalid type: floating point `1000.0`, expected u64 at line 1 column 10"},
        TextCase{"TracksAsMap", R"({"name":"P","tracks":{}})", "invalid type: map, expected a sequence at line 1 column 22"},
        TextCase{"TracksAsString", R"({"name":"P","tracks":"x"})",
                 "invalid type: string \"x\", expected a sequence at line 1 column 24"},
        TextCase{"TrackAsNumber", R"({"name":"P","tracks":[7]})",
                 "invalid type: integer `7`, expected struct PresetTrack at line 1 column 23"},
        TextCase{"LowerCaseMode", R"(["P",[[0,"a","mono",true]]])",
                 "unknown variant `mono`, expected one of `Mono`, `StereoLeft`, `StereoRight` at line 1 column 19"},
        TextCase{"ModeMapTwoKeys", R"(["P",[[0,"a",{"Mono":null,"StereoLeft":null,"x":[1]},true]]])",
                 "invalid value: map, expected map with a single key at line 1 column 52"},
        TextCase{"ModeMapValue", R"(["P",[[0,"a",{"Mono":[[]]},true]]])",
                 "invalid type: sequence, expected unit variant at line 1 column 26"},
        TextCase{"ModeAsArray", R"(["P",[[0,"a",["Mono"],true]]])",
                 "invalid type: sequence, expected string or map at line 1 column 21"},
        TextCase{"RootNumber", "5", "invalid type: integer `5`, expected struct Preset at line 1 column 1"},
        TextCase{"Empty", "",
                 "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
                 "line 1 column 0"},
        TextCase{"TrailingText", R"({"name":"P","tracks":[]} x)",
                 "syntax error while parsing value - invalid literal; last read: '\"tracks\":[]} x'; expected end of "
                 "input at line 1 column 26"},
        TextCase{"Unclosed", R"({"name":"P","tracks":[)",
                 "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
                 "line 1 column 22"},
        TextCase{"DeepNesting", std::string(100000, '['), "recursion limit exceeded at line 1 column 129"},
        TextCase{"DeepInUnknownMember", R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
                 "recursion limit exceeded at line 1 column 133"},
        TextCase{"LongBadString", "{\"name\":\"" + std::string(5000, 'a') + "\x01\"}",
                 "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be "
                 "escaped to \\u0001; last read: '..." +
                     std::string(32, 'a') + "<U+0001>' at line 1 column 5010"}),
    text_case_name);

}  // namespace
}  // namespace veldrane
