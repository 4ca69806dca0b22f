/*
 * Checks ArgReader, which reads one named key out of a command's JSON arguments and rejects wrong
 * values with a text naming the key and the command. Each getter is run over a table of arguments,
 * and its result is printed as text so that successes and rejections compare as plain strings.
 * Further tests cover progress channels opened through a resolver given to the reader, record
 * arguments decoded by a caller's function, and read_args, which decodes several keys in the order
 * given and stops at the first failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "base/json_writer.h"
#include "commands/command_table.h"

namespace veldrane {
namespace {

// One kind per ArgReader getter under test, picked by decode below.
enum class Kind { Text, OptionalText, Index, Frame, OptionalFrame, Float, OptionalSmallFloat, Flag, TextList };

// The decoded value as text ("none" for an absent optional), or "error: " and the rejection text.
template <class T, class Show>
std::string shown(const ArgReader::Decoded<T>& decoded, Show show) {
  if (!decoded) return "error: " + decoded.error();
  return show(*decoded);
}

template <class T, class Show>
std::string shown_optional(const ArgReader::Decoded<std::optional<T>>& decoded, Show show) {
  if (!decoded) return "error: " + decoded.error();
  // Three outcomes: the rejection, an absent or null key shown as "none", or the shown value.
  return *decoded ? show(**decoded) : "none";
}

// Runs the getter for `kind` on `key` and renders its result: integers through std::to_string, and
// doubles through format_f64, which writes 50 as "50.0".
std::string decode(Kind kind, const ArgReader& args, std::string_view key) {
  const auto same = [](const std::string& text) { return text; };
  const auto number = [](std::uint64_t value) { return std::to_string(value); };
  switch (kind) {
    case Kind::Text: return shown(args.text(key), same);
    case Kind::OptionalText: return shown_optional(args.optional_text(key), same);
    case Kind::Index: return shown(args.index(key), number);
    case Kind::Frame: return shown(args.frame(key), number);
    case Kind::OptionalFrame: return shown_optional(args.optional_frame(key), number);
    case Kind::Float: return shown(args.float64(key), [](double v) { return format_f64(v); });
    case Kind::OptionalSmallFloat:
      return shown_optional(args.optional_small_float(key), [](float v) {
        // A value too large for a float, such as -1e300, decodes to an infinity, which is printed
        // here by hand.
        return std::isinf(v) ? std::string(v < 0 ? "-inf" : "inf") : format_f32(v);
      });
    case Kind::Flag: return shown(args.flag(key), [](bool v) { return std::string(v ? "true" : "false"); });
    case Kind::TextList:
      return shown(args.text_list(key), [](const std::vector<std::string>& list) {
        std::string text = "[";
        // The comma goes before every item but the first: after the first item, the text is longer
        // than the opening bracket alone.
        for (const auto& item : list) text += (text.size() > 1 ? "," : "") + item;
        return text + "]";
      });
  }
  // Reached only for a value outside the listed kinds.
  return "unreachable";
}

TEST(ArgReader, DecodesEachKindWithItsMessages) {
  struct Case {
    Kind kind;
    const char* args;
    const char* expected;
  };
  // Every rejection, a missing key included, comes back behind this prefix naming the key and the
  // command.
  const std::string prefix = "error: invalid args `k` for command `cmd`: ";
  // Integers count up to 18446744073709551615, the largest 64-bit unsigned value; one more is
  // parsed as a floating point number and refused like 1.5, 2.0 and 1e3, so a whole number written
  // as a float is still not an index. Negative integers are refused as values, and other JSON
  // types are refused as types.
  const Case cases[] = {
      {Kind::Text, R"({"k":"a\"b"})", "a\"b"},
      {Kind::Text, R"({})", "command cmd missing required key k"},
      {Kind::Text, R"({"k":null})", "invalid type: null, expected a string"},
      {Kind::Text, R"({"k":5})", "invalid type: integer `5`, expected a string"},
      {Kind::Text, R"({"k":["a"]})", "invalid type: sequence, expected a string"},
      {Kind::OptionalText, R"({})", "none"},
      {Kind::OptionalText, R"({"k":null})", "none"},
      {Kind::OptionalText, R"({"k":""})", ""},
      {Kind::OptionalText, R"({"k":false})", "invalid type: boolean `false`, expected a string"},
      {Kind::Index, R"({"k":0})", "0"},
      {Kind::Index, R"({"k":18446744073709551615})", "18446744073709551615"},
      {Kind::Index, R"({"k":-1})", "invalid value: integer `-1`, expected usize"},
      {Kind::Index, R"({"k":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {Kind::Index, R"({"k":2.0})", "invalid type: floating point `2.0`, expected usize"},
      {Kind::Index, R"({"k":1e3})", "invalid type: floating point `1000.0`, expected usize"},
      {Kind::Index, R"({"k":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected usize"},
      {Kind::Index, R"({"k":"3"})", "invalid type: string \"3\", expected usize"},
      {Kind::Index, R"({"k":null})", "invalid type: null, expected usize"},
      {Kind::Index, R"({})", "command cmd missing required key k"},
      {Kind::Frame, R"({"k":-1})", "invalid value: integer `-1`, expected u64"},
      {Kind::Frame, R"({"k":{}})", "invalid type: map, expected u64"},
      {Kind::Frame, R"({"k":48000})", "48000"},
      {Kind::OptionalFrame, R"({})", "none"},
      {Kind::OptionalFrame, R"({"k":null})", "none"},
      {Kind::OptionalFrame, R"({"k":7})", "7"},
      {Kind::OptionalFrame, R"({"k":-2})", "invalid value: integer `-2`, expected u64"},
      {Kind::OptionalFrame, R"({"k":0.5})", "invalid type: floating point `0.5`, expected u64"},
      {Kind::Float, R"({"k":50})", "50.0"},
      {Kind::Float, R"({"k":-3})", "-3.0"},
      {Kind::Float, R"({"k":0.1})", "0.1"},
      {Kind::Float, R"({"k":"x"})", "invalid type: string \"x\", expected f64"},
      {Kind::Float, R"({"k":true})", "invalid type: boolean `true`, expected f64"},
      {Kind::Float, R"({"k":null})", "invalid type: null, expected f64"},
      {Kind::OptionalSmallFloat, R"({"k":0.1})", "0.1"},
      {Kind::OptionalSmallFloat, R"({"k":2})", "2.0"},
      {Kind::OptionalSmallFloat, R"({"k":null})", "none"},
      {Kind::OptionalSmallFloat, R"({"k":-1e300})", "-inf"},
      {Kind::OptionalSmallFloat, R"({"k":[]})", "invalid type: sequence, expected f32"},
      {Kind::Flag, R"({"k":true})", "true"},
      {Kind::Flag, R"({"k":"true"})", "invalid type: string \"true\", expected a boolean"},
      {Kind::Flag, R"({"k":1})", "invalid type: integer `1`, expected a boolean"},
      {Kind::Flag, R"({"k":null})", "invalid type: null, expected a boolean"},
      {Kind::TextList, R"({"k":[]})", "[]"},
      {Kind::TextList, R"({"k":["a","b"]})", "[a,b]"},
      {Kind::TextList, R"({"k":{}})", "invalid type: map, expected a sequence"},
      {Kind::TextList, R"({"k":"a"})", "invalid type: string \"a\", expected a sequence"},
      {Kind::TextList, R"({"k":["a",1,null]})", "invalid type: integer `1`, expected a string"},
      // Keys the command does not name are ignored.
      {Kind::Index, R"({"other":-1,"k":3,"more":{}})", "3"},
      // Arguments that are not an object count as an object without keys.
      {Kind::Text, R"(["k"])", "command cmd missing required key k"},
      {Kind::Text, R"("k")", "command cmd missing required key k"},
      {Kind::Text, R"(null)", "command cmd missing required key k"},
      {Kind::OptionalFrame, R"([1])", "none"},
  };
  for (const auto& c : cases) {
    const auto json = nlohmann::json::parse(c.args);
    const ArgReader args("cmd", json);
    const std::string expected = c.expected;
    // A case is a rejection when its text starts with "invalid " or "command "; only those expect
    // the prefix, so a decoded empty string stays empty.
    const bool is_error = expected.rfind("invalid ", 0) == 0 || expected.rfind("command ", 0) == 0;
    EXPECT_EQ(decode(c.kind, args, "k"), is_error ? prefix + expected : expected) << c.args;
  }
}

// A channel that accepts every message; only its presence is checked.
class RecordingChannel : public ProgressChannel {
 public:
  bool send(std::string) noexcept override { return true; }
};

TEST(ArgReader, ProgressChannelUsesTheTransportsResolver) {
  // Resolves only the reference "channel"; any other reference, here the number 7, gets the error
  // that the reader then wraps.
  const auto resolver = [](const nlohmann::json& reference)
      -> tl::expected<std::shared_ptr<ProgressChannel>, std::string> {
    if (reference == "channel") return std::make_shared<RecordingChannel>();
    return tl::unexpected(std::string("bad reference"));
  };
  const auto good = nlohmann::json::parse(R"({"onProgress":"channel"})");
  EXPECT_TRUE(ArgReader("export_tracks", good, resolver).progress_channel("onProgress").has_value());

  const auto bad = nlohmann::json::parse(R"({"onProgress":7})");
  EXPECT_EQ(ArgReader("export_tracks", bad, resolver).progress_channel("onProgress").error(),
            "invalid args `onProgress` for command `export_tracks`: bad reference");
  const auto missing = nlohmann::json::object();
  EXPECT_EQ(ArgReader("export_tracks", missing, resolver).progress_channel("onProgress").error(),
            "invalid args `onProgress` for command `export_tracks`: command export_tracks missing required key "
            "onProgress");
  // A reader built without a resolver cannot open any channel, even for a good reference.
  EXPECT_EQ(ArgReader("export_tracks", good).progress_channel("onProgress").error(),
            "invalid args `onProgress` for command `export_tracks`: this caller cannot open progress channels");
}

TEST(ArgReader, RecordArgumentsWrapTheReadersMessage) {
  const auto json = nlohmann::json::parse(R"({"snapshot":{"a":1}})");
  const ArgReader args("save_snapshot", json);
  const std::function<tl::expected<int, std::string>(const nlohmann::json&)> read =
      [](const nlohmann::json& value) -> tl::expected<int, std::string> {
    // Accepts the record only if it has a `name` field; {"a":1} lacks one, so its message comes
    // back behind the usual prefix.
    if (value.contains("name")) return 1;
    return tl::unexpected(std::string("missing field `name`"));
  };
  EXPECT_EQ(args.record<int>("snapshot", read).error(),
            "invalid args `snapshot` for command `save_snapshot`: missing field `name`");
  // A missing key gets the missing-key text instead of the reading function's message.
  EXPECT_EQ(args.record<int>("other", read).error(),
            "invalid args `other` for command `save_snapshot`: command save_snapshot missing required key other");
}

TEST(ReadArgs, DecodesInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* args;
    const char* expected;  // the decoded values, or the rejection text
  };
  // Null for the optional mode reads as none; 50 and 0.5 print the way an ostream writes doubles,
  // with no trailing ".0".
  const Case cases[] = {
      {R"({"channelIndex":3,"mode":null,"positionPercent":50,"onProgress":"channel"})", "3|none|50|resolved"},
      {R"({"channelIndex":3,"mode":"StereoLeft","positionPercent":0.5,"onProgress":"channel"})",
       "3|StereoLeft|0.5|resolved"},
      // The first bad argument in decoding order is the one reported, whatever the keys' order.
      {R"({"positionPercent":"x","channelIndex":-1})",
       "invalid args `channelIndex` for command `cmd`: invalid value: integer `-1`, expected usize"},
      {R"({"channelIndex":1,"mode":7})", "invalid args `mode` for command `cmd`: invalid type: integer `7`, expected a string"},
      {R"({"channelIndex":1})", "invalid args `positionPercent` for command `cmd`: command cmd missing required key positionPercent"},
      {R"({"channelIndex":1,"positionPercent":1,"onProgress":"other"})",
       "invalid args `onProgress` for command `cmd`: bad reference"},
  };
  for (const auto& c : cases) {
    // Counts resolver calls, checked below against whether decoding got as far as the channel.
    int resolved = 0;
    const ChannelResolver resolver = [&](const nlohmann::json& reference)
        -> tl::expected<std::shared_ptr<ProgressChannel>, std::string> {
      ++resolved;
      if (reference == "channel") return std::make_shared<RecordingChannel>();
      return tl::unexpected(std::string("bad reference"));
    };
    const auto json = nlohmann::json::parse(c.args);
    const ArgReader reader("cmd", json, resolver);
    // The decoded values come back as a tuple in the order of the descriptors, which is also the
    // order in which they are decoded and checked.
    auto decoded = read_args(reader, arg::index("channelIndex"), arg::optional_text("mode"),
                             arg::float64("positionPercent"), arg::progress_channel("onProgress"));
    std::string got;
    if (decoded) {
      const auto& [channel, mode, percent, progress] = *decoded;
      std::ostringstream text;
      text << channel << '|' << mode.value_or("none") << '|' << percent << '|'
           << (progress ? "resolved" : "empty");
      got = text.str();
    } else {
      got = decoded.error();
    }
    EXPECT_EQ(got, c.expected) << c.args;
    // A channel is opened only when every argument before it decoded.
    const bool reached_channel = decoded || got.find("`onProgress`") != std::string::npos;
    EXPECT_EQ(resolved, reached_channel ? 1 : 0) << c.args;
  }
}

}  // namespace
}  // namespace veldrane
