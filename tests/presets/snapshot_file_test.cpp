/*
 * Tests the per-folder snapshot list kept in one JSON file named kSnapshotFileName. load_snapshots
 * reads that list. add_snapshot, rename_snapshot_named and delete_snapshot_named each change the
 * list as read from the file and then write the whole list back, so unknown members vanish at the
 * next write. The tests pin the exact indented output, order kept across edits, byte-for-byte name
 * matching, what a missing file or folder means, and writes that fail or meet a planted link
 * without harm. A parameterized set of bad files makes every operation fail while the file stays
 * exactly as it was.
 */
#include <gtest/gtest.h>

#include "file_helpers.h"
#include "platform/paths.h"
#include "presets/snapshot_file.h"
#include "presets/text_file.h"
#include "session_fixture.h"
#include "system_text.h"

namespace veldrane {
namespace {

namespace fs = std::filesystem;
using fixture::TempDir;

// Builds a snapshot in which only the name and creation text vary; the frames, ref channel and
// single Kick track are fixed. Two calls with equal arguments therefore compare equal.
Snapshot snapshot(std::string name, std::string created_at = "2026-12-14T08:00:00.000Z") {
  return Snapshot{std::move(name), std::move(created_at), 48000, 96000, 3, {{0, "Kick", TrackMode::Mono, true}}};
}

// Returns the names in stored order. A failed load is recorded as a non-fatal failure and yields
// an empty list, so the caller's comparison fails as well.
std::vector<std::string> names_in(const fs::path& folder) {
  auto snapshots = load_snapshots(folder);
  EXPECT_TRUE(snapshots) << snapshots.error().full_text();
  std::vector<std::string> names;
  if (snapshots) {
    for (const auto& s : *snapshots) names.push_back(s.name);
  }
  return names;
}

// file() is the snapshot file's path inside the temporary folder, and write_file puts raw text
// there to set up hand-written content.
class SnapshotFileTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / std::string(kSnapshotFileName); }
  void write_file(const std::string& text) const { write_bytes(file(), text); }

  TempDir dir_;
};

// The second snapshot has an empty name, an end_frame below its start_frame, and ref_channel 900;
// all are written exactly as given. Track objects sit two levels deeper in the indentation, and an
// empty track list is [] on its key's line.
TEST_F(SnapshotFileTest, IsWrittenIndentedWithNoFinalLineBreak) {
  Snapshot first = snapshot("Intro");
  first.tracks.push_back({1, "Ba\"ss\\", TrackMode::StereoLeft, false});
  Snapshot second{"", "t", 5, 1, 900, {}};
  ASSERT_TRUE(add_snapshot(dir_.path(), first, false));
  ASSERT_TRUE(add_snapshot(dir_.path(), second, false));
  EXPECT_EQ(read_bytes(file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"snapshots\": [\n"
            "    {\n"
            "      \"name\": \"Intro\",\n"
            "      \"created_at\": \"2026-12-14T08:00:00.000Z\",\n"
            "      \"start_frame\": 48000,\n"
            "      \"end_frame\": 96000,\n"
            "      \"ref_channel\": 3,\n"
            "      \"tracks\": [\n"
            "        {\n"
            "          \"index\": 0,\n"
            "          \"name\": \"Kick\",\n"
            "          \"mode\": \"Mono\",\n"
            "          \"enabled\": true\n"
            "        },\n"
            "        {\n"
            "          \"index\": 1,\n"
            "          \"name\": \"Ba\\\"ss\\\\\",\n"
            "          \"mode\": \"StereoLeft\",\n"
            "          \"enabled\": false\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"\",\n"
            "      \"created_at\": \"t\",\n"
            "      \"start_frame\": 5,\n"
            "      \"end_frame\": 1,\n"
            "      \"ref_channel\": 900,\n"
            "      \"tracks\": []\n"
            "    }\n"
            "  ]\n"
            "}");
  // After the writes, no file is left under the fixed temporary name.
  EXPECT_FALSE(fs::exists(dir_ / ".veldrane-snapshots.json.tmp"));
  auto loaded = load_snapshots(dir_.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::vector<Snapshot>{first, second}));
}

// A folder with no file and a folder that does not exist both load as an empty list, not an error.
TEST_F(SnapshotFileTest, NoFileOrNoFolderIsAnEmptyList) {
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir_ / "missing" / "deeper"), std::vector<std::string>{});
}

// Unlike loading, saving fails in a missing folder, and it does not create that folder.
TEST_F(SnapshotFileTest, SavingIntoAMissingFolderFailsAndCreatesNothing) {
  EXPECT_EQ(outcome(add_snapshot(dir_ / "missing", snapshot("A"), false)),
            "IO error: " + system_text::missing_folder());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Overwriting B replaces it in place at index 1 rather than moving it to the end. A rename keeps
// the position, and a delete closes the gap.
TEST_F(SnapshotFileTest, AddOverwriteDeleteAndRenameKeepTheOrder) {
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("A", "1"), false));
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("B", "1"), false));
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("C", "1"), true));  // a new name appends
  EXPECT_EQ(outcome(add_snapshot(dir_.path(), snapshot("B", "2"), false)),
            "Validation error: Snapshot 'B' already exists");
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("B", "2"), true));
  auto loaded = load_snapshots(dir_.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)[1], snapshot("B", "2"));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"A", "B", "C"}));

  ASSERT_TRUE(rename_snapshot_named(dir_.path(), "A", "Z"));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"Z", "B", "C"}));
  ASSERT_TRUE(delete_snapshot_named(dir_.path(), "B"));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"Z", "C"}));
}

// Names that differ only by case or a leading space are distinct, and an empty name counts as its
// own name, so none of the four adds clashes.
TEST_F(SnapshotFileTest, NamesAreComparedByteForByte) {
  for (const char* name : {"Take", "take", " Take", ""}) ASSERT_TRUE(add_snapshot(dir_.path(), snapshot(name), false));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"Take", "take", " Take", ""}));
}

// The cases show that a taken target is checked before a missing source. X to B reports B as
// existing, X to X reports X as not found, and A to A is refused as taken. A missing folder
// behaves like an empty list.
TEST_F(SnapshotFileTest, RenameAndDeleteReportMissingAndTakenNames) {
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("A"), false));
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("B"), false));
  EXPECT_EQ(outcome(rename_snapshot_named(dir_.path(), "A", "A")), "Validation error: Snapshot 'A' already exists");
  EXPECT_EQ(outcome(rename_snapshot_named(dir_.path(), "X", "X")), "Validation error: Snapshot 'X' not found");
  EXPECT_EQ(outcome(rename_snapshot_named(dir_.path(), "X", "B")), "Validation error: Snapshot 'B' already exists");
  EXPECT_EQ(outcome(delete_snapshot_named(dir_.path(), "X")), "Validation error: Snapshot 'X' not found");
  EXPECT_EQ(outcome(rename_snapshot_named(dir_ / "missing", "A", "B")), "Validation error: Snapshot 'A' not found");
}

// Deleting the last entry keeps the file and writes an empty snapshots array.
TEST_F(SnapshotFileTest, DeletingTheLastSnapshotLeavesAnEmptyArray) {
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("A"), false));
  ASSERT_TRUE(delete_snapshot_named(dir_.path(), "A"));
  EXPECT_EQ(read_bytes(file()), "{\n  \"version\": 1,\n  \"snapshots\": []\n}");
}

// With D stored twice, overwriting replaces only the first D: created_at becomes "new", while the
// third entry keeps "2". Rename also changes only the first D. Delete, run on the file rewritten
// with two D entries, removes every D.
TEST_F(SnapshotFileTest, RepeatedNamesWrittenByHand) {
  write_file(R"({"version":1,"snapshots":[["D","1",0,1,0,[]],["E","1",0,1,0,[]],["D","2",0,1,0,[]]]})");
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("D", "new"), true));
  auto loaded = load_snapshots(dir_.path());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0].created_at, "new");
  EXPECT_EQ((*loaded)[2].created_at, "2");

  ASSERT_TRUE(rename_snapshot_named(dir_.path(), "D", "F"));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"F", "E", "D"}));
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("F"), true));
  write_file(R"({"version":1,"snapshots":[["D","1",0,1,0,[]],["E","1",0,1,0,[]],["D","2",0,1,0,[]]]})");
  ASSERT_TRUE(delete_snapshot_named(dir_.path(), "D"));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"E"}));
}

// Unknown members at every level, keys in any order, and mode as a map are all accepted when
// reading. The next write emits only the known members.
TEST_F(SnapshotFileTest, UnknownMembersAreReadAndDroppedAtTheNextWrite) {
  write_file(R"({"snapshots":[{"name":"A","created_at":"1","start_frame":0,"end_frame":1,"ref_channel":0,)"
             R"("tracks":[{"index":0,"name":"K","mode":{"Mono":null},"enabled":true,"gain":[1]}],"note":{}}],)"
             R"("version":1,"app":"x"})");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"A"});
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("B"), false));
  const std::string text = read_bytes(file());
  EXPECT_EQ(text.find("gain"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(text.find("app"), std::string::npos);
}

#ifndef _WIN32
// The child may grow any file to only 16 bytes past the current snapshot file's size, too little
// to add B. The write therefore fails with EFBIG, and the child checks that the file kept its old
// bytes and is alone in the folder.
TEST_F(SnapshotFileTest, AFailedWriteLeavesTheFileWholeAndNoTemporary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("A"), false));
  const std::string before = read_bytes(file());
  EXPECT_EXIT(
      {
        limit_file_size(before.size() + 16);
        const std::string failed = outcome(add_snapshot(dir_.path(), snapshot("B"), false));
        const bool whole = read_bytes(file()) == before;
        const bool alone = folder_names(dir_.path()) == std::vector<std::string>{".veldrane-snapshots.json"};
        std::exit(failed == "IO error: " + AppError::io_os(EFBIG).message() && whole && alone ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

// As for presets, a link at the temporary name must be left alone and its target left unchanged.
TEST_F(SnapshotFileTest, ALinkPlantedBesideTheFileIsNeverWrittenThrough) {
  if (!links_can_be_made()) GTEST_SKIP() << "no links without privileges";
  write_bytes(dir_ / "victim", "keep");
  std::filesystem::create_symlink(dir_ / "victim", dir_ / ".veldrane-snapshots.json.tmp");
  ASSERT_TRUE(add_snapshot(dir_.path(), snapshot("A"), false));
  EXPECT_EQ(read_bytes(dir_ / "victim"), "keep");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"A"});
}

// The working directory is changed only for the two calls and restored before any assertion, so a
// failing ASSERT cannot leave the process inside the temporary folder.
TEST_F(SnapshotFileTest, AnEmptyFolderTextNamesTheWorkingDirectory) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  const auto added = add_snapshot("", snapshot("A"), false);
  const auto names = names_in("");
  fs::current_path(previous);
  ASSERT_TRUE(added) << added.error().full_text();
  EXPECT_EQ(names, std::vector<std::string>{"A"});
  EXPECT_TRUE(fs::exists(file()));
}

// A file that cannot be read or parsed, or has another version, fails every operation and is
// never overwritten.
struct BadFileCase {
  const char* name;
  std::string content;
  std::string error;
};

class SnapshotBadFileTest : public ::testing::TestWithParam<BadFileCase> {};

// Both add calls, with either overwrite flag, and delete and rename all return the same error as
// load. Neither the file nor any temporary changes.
TEST_P(SnapshotBadFileTest, FailsEveryOperationAndStaysUnchanged) {
  TempDir dir;
  const fs::path file = dir / std::string(kSnapshotFileName);
  write_bytes(file, GetParam().content);
  const std::string& error = GetParam().error;
  EXPECT_EQ(outcome(load_snapshots(dir.path())), error);
  EXPECT_EQ(outcome(add_snapshot(dir.path(), snapshot("A"), true)), error);
  EXPECT_EQ(outcome(add_snapshot(dir.path(), snapshot("New"), false)), error);
  EXPECT_EQ(outcome(delete_snapshot_named(dir.path(), "A")), error);
  EXPECT_EQ(outcome(rename_snapshot_named(dir.path(), "A", "B")), error);
  EXPECT_EQ(read_bytes(file), GetParam().content);
  EXPECT_FALSE(fs::exists(dir / ".veldrane-snapshots.json.tmp"));
}

// A well-formed file in array form, the base for the byte-order-mark and trailing-text cases.
const std::string kValidFile = R"({"version":1,"snapshots":[["A","1",0,1,0,[[0,"K","Mono",true]]]]})";

// Version2WithBadRecords reports the record error rather than the version, so the records are read
// before the version is judged. The version must be an integer within 32 bits: 1.0 and 4294967297
// both fail. A frame written with an exponent is refused even when its value is whole. A nesting
// of 100000 arrays stops at a recursion limit instead of exhausting the stack.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotBadFileTest,
    ::testing::Values(
        BadFileCase{"Version2", R"({"version":2,"snapshots":[["A","1",0,1,0,[]]]})",
                    "Validation error: Unsupported snapshot file version: 2"},
        BadFileCase{"Version2WithBadRecords", R"({"version":2,"snapshots":[{"name":"A"}]})",
                    "Validation error: Invalid snapshot file: missing field `created_at` at line 1 column 38"},
        BadFileCase{"Version1Point0", "{\n  \"version\": 1.0,\n  \"snapshots\": []\n}",
                    "Validation error: Invalid snapshot file: invalid type: floating point `1.0`, expected u32 at "
                    "line 2 column 16"},
        BadFileCase{"VersionBeyond32Bits", R"({"version":4294967297,"snapshots":[]})",
                    "Validation error: Invalid snapshot file: invalid value: integer `4294967297`, expected u32 at "
                    "line 1 column 21"},
        BadFileCase{"ByteOrderMark", "\xEF\xBB\xBF" + kValidFile,
                    "Validation error: Invalid snapshot file: expected value at line 1 column 1"},
        BadFileCase{"ZeroBytes", "",
                    "Validation error: Invalid snapshot file: syntax error while parsing value - unexpected end of "
                    "input; expected '[', '{', or a literal at line 1 column 0"},
        BadFileCase{"DuplicateVersion", R"({"version":1,"version":1,"snapshots":[]})",
                    "Validation error: Invalid snapshot file: duplicate field `version` at line 1 column 22"},
        BadFileCase{"ShortSnapshotArray", R"({"version":1,"snapshots":[["A","1",0,1,0]]})",
                    "Validation error: Invalid snapshot file: invalid length 5, expected struct Snapshot with 6 "
                    "elements at line 1 column 41"},
        BadFileCase{"ShortFileArray", R"([1])",
                    "Validation error: Invalid snapshot file: invalid length 1, expected struct SnapshotFile with 2 "
                    "elements at line 1 column 3"},
        BadFileCase{"ShortTrackArray", R"([1,[["A","1",0,1,0,[[0]]]]])",
                    "Validation error: Invalid snapshot file: invalid length 1, expected struct SnapshotTrack with 4 "
                    "elements at line 1 column 23"},
        BadFileCase{"FrameWithExponent", R"([1,[["A","1",1e3,1,0,[]]]])",
                    "Validation error: Invalid snapshot file: invalid type: floating point `1000.0`, expected u64 at "
                    "line 1 column 16"},
        BadFileCase{"NegativeFrame", R"([1,[["A","1",0,-1,0,[]]]])",
                    "Validation error: Invalid snapshot file: invalid value: integer `-1`, expected u64 at line 1 "
                    "column 17"},
        BadFileCase{"SnapshotsAsString", R"({"version":1,"snapshots":"A"})",
                    "Validation error: Invalid snapshot file: invalid type: string \"A\", expected a sequence at line "
                    "1 column 28"},
        BadFileCase{"NotUtf8", "{\"version\":1,\"snapshots\":[[\"Caf\xE9\",\"1\",0,1,0,[]]]}",
                    "IO error: stream did not contain valid UTF-8"},
        BadFileCase{"TrailingText", kValidFile + "\n]",
                    "Validation error: Invalid snapshot file: syntax error while parsing value - unexpected ']'; "
                    "expected end of input at line 2 column 1"},
        BadFileCase{"Garbage", "\x7f" "ELF\x01\x01",
                    "Validation error: Invalid snapshot file: syntax error while parsing value - invalid literal; "
                    "last read: '\x7f' at line 1 column 1"},
        BadFileCase{"DeepNesting", R"({"version":1,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
                    "Validation error: Invalid snapshot file: recursion limit exceeded at line 1 column 145"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder at the file's name is an IO error, with the platform's folder-as-file text, for both
// load and add.
TEST(SnapshotFile, AFolderInPlaceOfTheFileIsAnIoError) {
  TempDir dir;
  fs::create_directory(dir / std::string(kSnapshotFileName));
  EXPECT_EQ(outcome(load_snapshots(dir.path())), "IO error: " + system_text::folder_as_file());
  EXPECT_EQ(outcome(add_snapshot(dir.path(), snapshot("A"), false)), "IO error: " + system_text::folder_as_file());
}

// Builds just over 16 MiB of records ending in a trailing comma, which makes the final ] a syntax
// error. The reported column, huge.size() - 1, is the 1-based position of that bracket, and the
// file keeps the size it was written with.
TEST(SnapshotFile, AHugeFileFailsWithoutHarm) {
  TempDir dir;
  const fs::path file = dir / std::string(kSnapshotFileName);
  std::string huge = R"({"version":1,"snapshots":[)";
  huge.reserve(16 << 20);
  while (huge.size() < (16u << 20)) huge += R"(["A","1",0,1,0,[]],)";
  huge += "]}";
  write_bytes(file, huge);
  EXPECT_EQ(outcome(add_snapshot(dir.path(), snapshot("B"), false)),
            "Validation error: Invalid snapshot file: syntax error while parsing value - unexpected ']'; expected "
            "'[', '{', or a literal at line 1 column " +
                std::to_string(huge.size() - 1));
  EXPECT_EQ(fs::file_size(file), huge.size());
}

}  // namespace
}  // namespace veldrane

namespace veldrane {
namespace {

// For a folder path with a NUL byte followed by /x, loading answers ok, adding fails with the
// NUL-byte IO error, and deleting reports the name as not found. Nothing at all is created in the
// temporary folder.
TEST(SnapshotFile, AFolderTextWithANulNamesNoFile) {
  TempDir dir;
  // Cut short at the NUL this would name the file "cut" beside the folder.
  const fs::path folder = path_from_utf8(std::string((dir / "cut").string()) + std::string(1, '\0') + "/x");
  EXPECT_EQ(outcome(load_snapshots(folder)), "ok");
  EXPECT_EQ(outcome(add_snapshot(folder, snapshot("A"), false)),
            "IO error: file name contained an unexpected NUL byte");
  EXPECT_EQ(outcome(delete_snapshot_named(folder, "A")), "Validation error: Snapshot 'A' not found");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace veldrane
