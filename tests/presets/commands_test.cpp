/*
 * Drives the preset, CSV and snapshot commands through invoke_handler, with JSON arguments and the
 * text answers they respond with. The fixture's call builds a CommandCall whose respond callback
 * captures the answer, and load places tracks into the AppState session that save_preset reads.
 * The cases cover round trips, argument decoding errors in table order, folder checks on the
 * snapshot commands, the array form of a snapshot, and hostile file contents that must never
 * change the snapshot file.
 */
#include <gtest/gtest.h>

#include <random>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/runtime.h"
#include "file_helpers.h"
#include "presets/snapshot_file.h"
#include "session_fixture.h"
#include "system_text.h"

namespace veldrane {
namespace {

namespace fs = std::filesystem;
using fixture::TempDir;
using nlohmann::json;

// Lets gtest print a CommandAnswer as its answer or rejection text when a comparison fails.
inline void PrintTo(const CommandAnswer& answer, std::ostream* out) {
  *out << (answer ? "answer " + *answer : "rejection " + answer.error());
}

// Expected answers are built here: a success holds the answer's JSON text, and a rejection holds
// the error text.
CommandAnswer answered(const std::string& text) { return text; }
CommandAnswer rejected(const std::string& text) { return tl::unexpected(text); }

class PresetAndSnapshotCommandsTest : public ::testing::Test {
 protected:
  // The answer starts as a "no answer" rejection, so if respond was never called by the time
  // invoke_handler returns, the comparison fails visibly.
  CommandAnswer call(const std::string& name, const json& args) {
    CommandAnswer answer = rejected("no answer");
    CommandCall call;
    call.name = name;
    call.args = args;
    call.respond = [&](CommandAnswer a) { answer = std::move(a); };
    // invoke_handler is expected to return true for every command name used here.
    EXPECT_TRUE(invoke_handler(state_, runtime_, std::move(call))) << name;
    return answer;
  }
  // The session is replaced under its lock, with only the given tracks set.
  void load(std::vector<TrackConfig> tracks) {
    auto guard = state_.lock_session();
    ASSERT_TRUE(guard);
    Session session;
    session.tracks = std::move(tracks);
    **guard = std::move(session);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string folder() const { return dir_.path().string(); }

  AppState state_;
  Runtime runtime_{1, 1};
  TempDir dir_;
};

// Saving answers "null". Loading answers the saved tracks as objects, with each mode written as
// its name.
TEST_F(PresetAndSnapshotCommandsTest, PresetsRoundTripThroughTheCommands) {
  load({{0, "Kick", TrackMode::Mono, true}, {1, "Pair", TrackMode::StereoLeft, false}});
  EXPECT_EQ(call("save_preset", {{"name", "Custom Preset"}, {"path", path("p.json")}}), answered("null"));
  EXPECT_EQ(call("load_preset", {{"path", path("p.json")}}),
            answered(R"([{"index":0,"name":"Kick","mode":"Mono","enabled":true},)"
                     R"({"index":1,"name":"Pair","mode":"StereoLeft","enabled":false}])"));
}

// Only the name column is answered. The doubled quote inside a quoted field becomes one quote,
// which the JSON answer escapes again. An empty file gives an empty array.
TEST_F(PresetAndSnapshotCommandsTest, CsvNamesAreAnsweredAsAnArrayOfTexts) {
  write_bytes(dir_ / "names.csv", "1,Kick\n2,\"Sn\"\"are\"\n");
  EXPECT_EQ(call("import_csv_names", {{"path", path("names.csv")}}), answered(R"(["Kick","Sn\"are"])"));
  write_bytes(dir_ / "empty.csv", "");
  EXPECT_EQ(call("import_csv_names", {{"path", path("empty.csv")}}), answered("[]"));
}

// The saved snapshot carries an unknown "color" field that is dropped, and a track given as an
// array whose mode is an object holding only the variant name. Listing answers the track as an
// object. A second save without overwrite is refused. After the rename, the old name is not found,
// and deleting the new name leaves a version-1 file with an empty list.
TEST_F(PresetAndSnapshotCommandsTest, SnapshotsRoundTripThroughTheCommands) {
  EXPECT_EQ(call("list_snapshots", {{"sessionFolder", folder()}}), answered("[]"));
  const json snapshot = {{"name", "Intro"},       {"created_at", "2026-12-14T08:00:00.000Z"},
                         {"start_frame", 480},    {"end_frame", 960},
                         {"ref_channel", 2},      {"tracks", json::array({{0, "Kick", {{"StereoLeft", nullptr}}, true}})},
                         {"color", "ignored"}};
  EXPECT_EQ(call("save_snapshot", {{"sessionFolder", folder()}, {"snapshot", snapshot}, {"overwrite", false}}),
            answered("null"));
  EXPECT_EQ(call("save_snapshot", {{"sessionFolder", folder()}, {"snapshot", snapshot}, {"overwrite", false}}),
            rejected("Validation error: Snapshot 'Intro' already exists"));
  EXPECT_EQ(call("list_snapshots", {{"sessionFolder", folder()}}),
            answered(R"([{"name":"Intro","created_at":"2026-12-14T08:00:00.000Z","start_frame":480,"end_frame":960,)"
                     R"("ref_channel":2,"tracks":[{"index":0,"name":"Kick","mode":"StereoLeft","enabled":true}]}])"));
  EXPECT_EQ(call("rename_snapshot", {{"sessionFolder", folder()}, {"oldName", "Intro"}, {"newName", "Verse"}}),
            answered("null"));
  EXPECT_EQ(call("delete_snapshot", {{"sessionFolder", folder()}, {"name", "Intro"}}),
            rejected("Validation error: Snapshot 'Intro' not found"));
  EXPECT_EQ(call("delete_snapshot", {{"sessionFolder", folder()}, {"name", "Verse"}}), answered("null"));
  EXPECT_EQ(read_bytes(dir_ / ".veldrane-snapshots.json"), "{\n  \"version\": 1,\n  \"snapshots\": []\n}");
}

// Each case holds a command name, its arguments as JSON text and the exact rejection expected.
struct ArgsCase {
  const char* command;
  const char* args;
  const char* rejection;
};

class CommandArgumentsTest : public PresetAndSnapshotCommandsTest, public ::testing::WithParamInterface<ArgsCase> {};

// The first key that fails in the table's order is reported, even when later keys are also wrong.
// For example, the missing name is reported before the integer path, and the error texts carry no
// line or column.
TEST_P(CommandArgumentsTest, AreDecodedInTableOrderWithoutPositions) {
  json args = json::parse(GetParam().args);
  // "x" stands for a session folder that passes the folder check.
  if (args.contains("sessionFolder") && args["sessionFolder"] == "x") args["sessionFolder"] = folder();
  EXPECT_EQ(call(GetParam().command, args), rejected(GetParam().rejection));
}

// The snapshot commands write into the folder they are given, so it passes the folder check first.
TEST_F(PresetAndSnapshotCommandsTest, SnapshotCommandsRefuseFoldersTheFolderCheckRefuses) {
  // This snapshot array is valid, so the only thing that can cause a rejection is the folder.
  const json snapshot = json::parse(R"(["A","t",0,1,2,[]])");
  // The CSV file gives an existing path that is not a directory.
  write_bytes(dir_ / "names.csv", "1,Kick\n");
  const auto system_folder = system_text::system_folder();
  // The cases are a system folder, an empty path, a missing path and a regular file. The
  // system_text helpers supply the platform-dependent parts of each expected text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {system_folder.first, "Validation error: Access to system directory " + system_folder.second + " is forbidden"},
      {"", "Validation error: Empty path"},
      {path("missing"), "Validation error: Cannot resolve path '" + path("missing") + "': " + system_text::missing()},
      {path("names.csv"),
       "Validation error: Path is not a directory: " + system_text::resolved(dir_ / "names.csv").string()},
  };
  for (const auto& [folder, refusal] : cases) {
    EXPECT_EQ(call("save_snapshot", {{"sessionFolder", folder}, {"snapshot", snapshot}, {"overwrite", true}}),
              rejected(refusal))
        << folder;
    EXPECT_EQ(call("list_snapshots", {{"sessionFolder", folder}}), rejected(refusal)) << folder;
    EXPECT_EQ(call("delete_snapshot", {{"sessionFolder", folder}, {"name", "A"}}), rejected(refusal)) << folder;
    EXPECT_EQ(call("rename_snapshot", {{"sessionFolder", folder}, {"oldName", "A"}, {"newName", "B"}}),
              rejected(refusal))
        << folder;
  }
  // Neither the system folder nor the current directory gained a snapshot file from any of the
  // refused calls.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(system_folder.first) / ".veldrane-snapshots.json"));
  EXPECT_FALSE(std::filesystem::exists(".veldrane-snapshots.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandArgumentsTest,
    ::testing::Values(
        ArgsCase{"save_preset", R"({"path":5})",
                 "invalid args `name` for command `save_preset`: command save_preset missing required key name"},
        ArgsCase{"save_preset", R"({"name":"P","path":5})",
                 "invalid args `path` for command `save_preset`: invalid type: integer `5`, expected a string"},
        ArgsCase{"save_preset", R"({"name":"P","path":"p.json"})", "Validation error: Path has no parent directory"},
        ArgsCase{"load_preset", R"({})",
                 "invalid args `path` for command `load_preset`: command load_preset missing required key path"},
        ArgsCase{"import_csv_names", R"({"path":null})",
                 "invalid args `path` for command `import_csv_names`: invalid type: null, expected a string"},
        ArgsCase{"list_snapshots", R"({"sessionFolder":[]})",
                 "invalid args `sessionFolder` for command `list_snapshots`: invalid type: sequence, expected a "
                 "string"},
        ArgsCase{"save_snapshot", R"({"sessionFolder":"x","snapshot":{"name":"A"}})",
                 "invalid args `snapshot` for command `save_snapshot`: missing field `created_at`"},
        ArgsCase{"save_snapshot",
                 R"({"sessionFolder":"x","snapshot":{"tracks":5,"start_frame":-1,"end_frame":-1},"overwrite":1})",
                 "invalid args `snapshot` for command `save_snapshot`: invalid value: integer `-1`, expected u64"},
        ArgsCase{"save_snapshot", R"({"sessionFolder":"x","snapshot":["A","t",0,1,2,[[0,"K","mono",true]]]})",
                 "invalid args `snapshot` for command `save_snapshot`: unknown variant `mono`, expected one of "
                 "`Mono`, `StereoLeft`, `StereoRight`"},
        ArgsCase{"save_snapshot", R"({"sessionFolder":"x","snapshot":["A","t",0,1,2]})",
                 "invalid args `snapshot` for command `save_snapshot`: invalid length 5, expected struct Snapshot "
                 "with 6 elements"},
        ArgsCase{"save_snapshot", R"({"sessionFolder":"x","snapshot":"A"})",
                 "invalid args `snapshot` for command `save_snapshot`: invalid type: string \"A\", expected struct "
                 "Snapshot"},
        ArgsCase{"save_snapshot", R"({"sessionFolder":"x","snapshot":["A","t",0,1,2,[]]})",
                 "invalid args `overwrite` for command `save_snapshot`: command save_snapshot missing required key "
                 "overwrite"},
        ArgsCase{"delete_snapshot", R"({"sessionFolder":"x"})",
                 "invalid args `name` for command `delete_snapshot`: command delete_snapshot missing required key "
                 "name"},
        ArgsCase{"rename_snapshot", R"({"sessionFolder":"x","oldName":"a","newName":false})",
                 "invalid args `newName` for command `rename_snapshot`: invalid type: boolean `false`, expected a "
                 "string"}),
    [](const auto& info) { return std::to_string(info.index) + "_" + info.param.command; });

// The array lists name, created_at, start_frame, end_frame, ref_channel and tracks in that order,
// and each track is itself an array. Reading the file back with load_snapshots gives the same
// Snapshot.
TEST_F(PresetAndSnapshotCommandsTest, TheSnapshotArgumentMayBeAnArray) {
  json args = json::parse(R"({"snapshot":["A","t",0,1,2,[[0,"K","Mono",true]]],"overwrite":true})");
  args["sessionFolder"] = folder();
  EXPECT_EQ(call("save_snapshot", args), answered("null"));
  auto loaded = load_snapshots(dir_.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::vector<Snapshot>{{"A", "t", 0, 1, 2, {{0, "K", TrackMode::Mono, true}}}}));
}

// Hostile file content reaches all seven commands without harm: each answers or rejects, and the
// snapshot file is left as it was.
struct HostileCase {
  // The name becomes the parameter's test name. The content is written as-is into the preset, CSV
  // and snapshot files.
  const char* name;
  std::string content;
};

// The fixed seed of 7 makes the megabyte of bytes the same on every run.
std::string random_bytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Each level opens an object and an array that are never closed, so the text is never valid JSON;
// 100000 levels test deep nesting.
std::string deep(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"snapshots":[)";
  return text;
}

// Entries are appended until the text reaches 8 MiB. Each name holds a comma and an escaped
// newline, and the final entry closes the array without a trailing comma.
std::string huge_text() {
  // A valid preset; as a snapshot file it lacks its version, which shows only at the end.
  std::string text = R"({"name":"P","tracks":[)";
  while (text.size() < (8u << 20)) text += R"([0,"Kick,Snare\n","Mono",true],)";
  return text + R"([0,"x","Mono",true]],"snapshots":[]})";
}

class HostileFileTest : public PresetAndSnapshotCommandsTest, public ::testing::WithParamInterface<HostileCase> {};

// The preset and CSV commands may answer or reject, but only with the listed error kinds. All four
// snapshot commands must reject, because none of the contents is a valid snapshot file.
TEST_P(HostileFileTest, NoCommandCrashesOrOverwritesTheSnapshotFile) {
  const std::string& content = GetParam().content;
  for (const char* name : {"p.json", "names.csv", ".veldrane-snapshots.json"}) write_bytes(dir_ / name, content);
  load({{0, "Kick", TrackMode::Mono, true}});

  const CommandAnswer preset = call("load_preset", {{"path", path("p.json")}});
  if (!preset) {
    EXPECT_TRUE(preset.error().starts_with("Validation error: Invalid preset file: ") ||
                preset.error() == "IO error: stream did not contain valid UTF-8")
        << preset.error();
  }
  const CommandAnswer names = call("import_csv_names", {{"path", path("names.csv")}});
  if (!names) {
    EXPECT_TRUE(names.error().starts_with("Validation error: CSV parse error: ")) << names.error();
  }

  const json snapshot = json::array({"A", "t", 0, 1, 2, json::array()});
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"list_snapshots", {{"sessionFolder", folder()}}},
           {"save_snapshot", {{"sessionFolder", folder()}, {"snapshot", snapshot}, {"overwrite", true}}},
           {"delete_snapshot", {{"sessionFolder", folder()}, {"name", "A"}}},
           {"rename_snapshot", {{"sessionFolder", folder()}, {"oldName", "A"}, {"newName", "B"}}}}) {
    const CommandAnswer answer = call(command, args);
    ASSERT_FALSE(answer) << command;
    EXPECT_TRUE(answer.error().starts_with("Validation error: Invalid snapshot file: ") ||
                answer.error() == "IO error: stream did not contain valid UTF-8")
        << command << ": " << answer.error();
  }
  // The snapshot file still holds the hostile content, so no save, delete or rename wrote over it.
  EXPECT_EQ(read_bytes(dir_ / ".veldrane-snapshots.json"), content);

  // Saving over the hostile preset file and loading it back shows that the earlier failures leave
  // later commands working.
  EXPECT_EQ(call("save_preset", {{"name", "P"}, {"path", path("p.json")}}), answered("null"));
  EXPECT_EQ(call("load_preset", {{"path", path("p.json")}}),
            answered(R"([{"index":0,"name":"Kick","mode":"Mono","enabled":true}])"));
}

// Each case's name field names its instance.
INSTANTIATE_TEST_SUITE_P(Cases, HostileFileTest,
                         ::testing::Values(HostileCase{"RandomBytes", random_bytes(1 << 20)},
                                           HostileCase{"OpenBrackets", std::string(100000, '[')},
                                           HostileCase{"NestedRecords", deep(100000)},
                                           HostileCase{"Huge", huge_text()},
                                           HostileCase{"NulBytes", std::string(4096, '\0')}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrane
