/*
 * Tests preset file writing and reading, and the save and load command bodies built on them.
 * write_preset_file is checked against an exact indented JSON text, for a round trip, for
 * replacing a longer file, for a write cut short by a file-size limit, and for a link planted at
 * the temporary name. read_preset_file is checked against malformed, non-UTF-8, duplicate-key,
 * array-form and FIFO inputs. The PresetCommandsTest fixture stores a track list in AppState's
 * session under its lock. The save tests then show the order of checks: first the path extension,
 * then the session lock and whether a session is loaded.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/app_state.h"
#include "commands/preset_commands.h"
#include "file_helpers.h"
#include "presets/preset_file.h"
#include "session_fixture.h"
#include "system_text.h"

namespace veldrane {
namespace {

namespace fs = std::filesystem;
using fixture::TempDir;

// Covers all three modes, a disabled track and an empty name. The second name mixes characters
// that JSON must escape with some it need not, so the expected text pins exactly which are
// escaped.
const Preset kPreset{"Custom Preset",
                     {{0, "Kick", TrackMode::Mono, true},
                      {1, "Over\"head\\L/é\t\n\b\f\r\x01\x1f\x7f", TrackMode::StereoLeft, false},
                      {2, "", TrackMode::StereoRight, true}}};

const char* const kPresetText =
    "{\n"
    "  \"name\": \"Custom Preset\",\n"
    "  \"tracks\": [\n"
    "    {\n"
    "      \"index\": 0,\n"
    "      \"name\": \"Kick\",\n"
    "      \"mode\": \"Mono\",\n"
    "      \"enabled\": true\n"
    "    },\n"
    "    {\n"
    "      \"index\": 1,\n"
    "      \"name\": \"Over\\\"head\\\\L/é\\t\\n\\b\\f\\r\\u0001\\u001f\x7f\",\n"
    "      \"mode\": \"StereoLeft\",\n"
    "      \"enabled\": false\n"
    "    },\n"
    "    {\n"
    "      \"index\": 2,\n"
    "      \"name\": \"\",\n"
    "      \"mode\": \"StereoRight\",\n"
    "      \"enabled\": true\n"
    "    }\n"
    "  ]\n"
    "}";

// Besides the bytes, checks that no file is left under the name p.json.tmp once the write returns.
TEST(PresetFile, IsWrittenIndentedWithTheListedEscapesAndNoFinalLineBreak) {
  TempDir dir;
  ASSERT_TRUE(write_preset_file(dir / "p.json", kPreset));
  EXPECT_EQ(read_bytes(dir / "p.json"), kPresetText);
  EXPECT_FALSE(fs::exists(dir / "p.json.tmp"));
}

// An empty list is written as [] on its key's line, not opened onto lines of its own.
TEST(PresetFile, AnEmptyTrackListIsAnEmptyArrayOnItsKeysLine) {
  TempDir dir;
  ASSERT_TRUE(write_preset_file(dir / "p.json", Preset{"P", {}}));
  EXPECT_EQ(read_bytes(dir / "p.json"), "{\n  \"name\": \"P\",\n  \"tracks\": []\n}");
}

// Comparing the whole Preset shows that every escaped character survives the round trip.
TEST(PresetFile, ReadsBackWhatItWrote) {
  TempDir dir;
  ASSERT_TRUE(write_preset_file(dir / "p.json", kPreset));
  auto read = read_preset_file(dir / "p.json");
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, kPreset);
}

// The old content, 5000 bytes, is longer than the new, so leftover bytes would show if the file
// were not fully replaced.
TEST(PresetFile, ReplacesAnExistingFileCompletely) {
  TempDir dir;
  write_bytes(dir / "p.json", std::string(5000, 'x'));
  ASSERT_TRUE(write_preset_file(dir / "p.json", Preset{"P", {}}));
  EXPECT_EQ(read_bytes(dir / "p.json"), "{\n  \"name\": \"P\",\n  \"tracks\": []\n}");
}

#ifndef _WIN32
// The write runs in a death-test child whose 16-byte file size limit makes it fail with EFBIG. The
// child reports through its exit code whether the error text matched, the old file kept its bytes,
// and p.json was the only entry left. The threadsafe style runs the child by re-executing the test
// binary.
TEST(PresetFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  write_bytes(dir / "p.json", "old content");
  EXPECT_EXIT(
      {
        limit_file_size(16);
        auto written = write_preset_file(dir / "p.json", kPreset);
        const bool whole = read_bytes(dir / "p.json") == "old content";
        const bool alone = folder_names(dir.path()) == std::vector<std::string>{"p.json"};
        std::exit(!written && written.error().full_text() == "IO error: " + AppError::io_os(EFBIG).message() &&
                          whole && alone
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

// Whoever can write the folder may plant a link where a fixed temporary name would be.
TEST(PresetFile, ALinkPlantedBesideTheFileIsNeverWrittenThrough) {
  // Creating symlinks needs privileges on Windows, so this test is skipped there.
  if (!links_can_be_made()) GTEST_SKIP() << "no links without privileges";
  TempDir dir;
  write_bytes(dir / "victim", "keep");
  // The link at p.json.tmp points at victim. After the write, victim still holds its bytes and the
  // link is still listed, so the write neither followed nor removed it.
  std::filesystem::create_symlink(dir / "victim", dir / "p.json.tmp");
  ASSERT_TRUE(write_preset_file(dir / "p.json", kPreset));
  EXPECT_EQ(read_bytes(dir / "victim"), "keep");
  EXPECT_EQ(read_preset_file(dir / "p.json"), kPreset);
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"p.json", "p.json.tmp", "victim"}));
}

// FIFOs are a POSIX kind of file.
#ifndef _WIN32
TEST(PresetFile, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
  // The read must refuse the FIFO as not a regular file. The alarm around the call bounds any wait
  // on the FIFO's open.
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "p.json").c_str(), 0600), 0);
  ::alarm(20);  // opening a FIFO without a writer would wait for one
  const auto read = read_preset_file(dir / "p.json");
  ::alarm(0);
  EXPECT_EQ(outcome(read), "IO error: " + (dir / "p.json").string() + " is not a regular file");
}
#endif

// A file content and the outcome text expected from reading it, where "ok" means success.
struct ReadCase {
  const char* name;
  std::string content;
  std::string outcome;
};

class PresetFileReadTest : public ::testing::TestWithParam<ReadCase> {};

// Each content goes to disk first, because read_preset_file works only on paths.
TEST_P(PresetFileReadTest, ReportsFaultsAsInvalidPresetFile) {
  TempDir dir;
  write_bytes(dir / "p.json", GetParam().content);
  EXPECT_EQ(outcome(read_preset_file(dir / "p.json")), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresetFileReadTest,
    ::testing::Values(
        ReadCase{"Valid", R"({"name":"P","tracks":[[0,"Kick","Mono",true]]})", "ok"},
        ReadCase{"NoName", "{\n  \"tracks\": []\n}",
                 "Validation error: Invalid preset file: missing field `name` at line 3 column 1"},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF" + std::string(kPresetText),
                 "Validation error: Invalid preset file: expected value at line 1 column 1"},
        ReadCase{"Latin1", "{\"name\":\"Caf\xE9\",\"tracks\":[]}", "IO error: stream did not contain valid UTF-8"},
        ReadCase{"DuplicateTracks", R"({"name":"P","tracks":[],"tracks":[]})",
                 "Validation error: Invalid preset file: duplicate field `tracks` at line 1 column 32"},
        ReadCase{"Garbage", "\x01\x02garbage", 
                 "Validation error: Invalid preset file: syntax error while parsing value - invalid literal; last "
                 "read: '<U+0001>' at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing preset is an IO error, whereas the CSV body reports a missing file as a validation
// error.
TEST(PresetFile, AMissingFileIsAnIoError) {
  TempDir dir;
  EXPECT_EQ(outcome(read_preset_file(dir / "none.json")), "IO error: " + system_text::missing());
}

// Repeated indexes such as the two 900s are kept as stored and in their order, and the unknown
// top-level member color is ignored.
TEST(PresetFile, KeepsIndexesAsStored) {
  TempDir dir;
  write_bytes(dir / "p.json",
              R"({"name":"Other","tracks":[[900,"a","StereoRight",true],[900,"b","Mono",false]],"color":1})");
  auto read = read_preset_file(dir / "p.json");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tracks, (std::vector<PresetTrack>{{900, "a", TrackMode::StereoRight, true},
                                                    {900, "b", TrackMode::Mono, false}}));
}

// The bodies, with their path checks and the session.
class PresetCommandsTest : public ::testing::Test {
 protected:
  // Assigns a fresh Session holding these tracks through the lock guard; this assignment is what
  // makes a session count as loaded for save_preset.
  void load(std::vector<TrackConfig> tracks) {
    auto guard = state_.lock_session();
    ASSERT_TRUE(guard);
    Session session;
    session.tracks = std::move(tracks);
    **guard = std::move(session);
  }
  // The command bodies take paths as strings, so the fixture hands them text.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  AppState state_;
  TempDir dir_;
};

// The file saved from the session's tracks equals kPresetText byte for byte, the same text
// write_preset_file produces for kPreset.
TEST_F(PresetCommandsTest, SaveWritesTheWholeTrackListOfTheSession) {
  load(kPreset.tracks);
  ASSERT_TRUE(save_preset(state_, "Custom Preset", path("p.json")));
  EXPECT_EQ(read_bytes(dir_ / "p.json"), kPresetText);
}

TEST_F(PresetCommandsTest, SaveOfASessionWithoutTracksWritesAnEmptyArray) {
  load({});
  ASSERT_TRUE(save_preset(state_, "P", path("p.json")));
  EXPECT_EQ(read_bytes(dir_ / "p.json"), "{\n  \"name\": \"P\",\n  \"tracks\": []\n}");
}

// The extension check ignores case for .json, just as it does for .csv.
TEST_F(PresetCommandsTest, SaveAcceptsAnUpperCaseExtension) {
  load({});
  ASSERT_TRUE(save_preset(state_, "P", path("P.JSON")));
  EXPECT_TRUE(fs::exists(dir_ / "P.JSON"));
}

// No session is loaded here. Both a wrong extension and no extension at all still give the
// extension error, so the path is judged first. Only the .json path reaches the session check,
// which fails without creating the file.
TEST_F(PresetCommandsTest, SaveChecksThePathBeforeTheSession) {
  const std::string canonical = (system_text::resolved(dir_.path()) / "p.txt").string();
  EXPECT_EQ(outcome(save_preset(state_, "P", path("p.txt"))),
            "Validation error: File extension not allowed for " + canonical);
  EXPECT_EQ(outcome(save_preset(state_, "P", path("p"))),
            "Validation error: File extension not allowed for " + (system_text::resolved(dir_.path()) / "p").string());
  EXPECT_EQ(outcome(save_preset(state_, "P", path("p.json"))), "Validation error: No session loaded");
  EXPECT_FALSE(fs::exists(dir_ / "p.json"));
}

// Throwing while the guard is alive leaves the lock poisoned. The later save then reports the lock
// error with kPoisonedLockText, not a missing session.
TEST_F(PresetCommandsTest, SaveFailsOnAPoisonedSessionLock) {
  try {
    auto guard = state_.lock_session();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(outcome(save_preset(state_, "P", path("p.json"))),
            "Validation error: Lock error: " + std::string(kPoisonedLockText));
}

// load_preset only answers the stored tracks. The session loaded beforehand still holds its single
// track afterwards.
TEST_F(PresetCommandsTest, LoadAnswersTheStoredTracksAndLeavesTheSessionAlone) {
  load({{0, "Session", TrackMode::Mono, true}});
  ASSERT_TRUE(write_preset_file(dir_ / "Preset.JSON", kPreset));
  auto tracks = load_preset(path("Preset.JSON"));
  ASSERT_TRUE(tracks) << tracks.error().full_text();
  EXPECT_EQ(*tracks, kPreset.tracks);
  auto guard = state_.lock_session();
  EXPECT_EQ((**guard)->tracks, (std::vector<TrackConfig>{{0, "Session", TrackMode::Mono, true}}));
}

// Valid preset content does not help: the .txt extension is refused before the file is read.
TEST_F(PresetCommandsTest, LoadRefusesOtherExtensions) {
  write_bytes(dir_ / "preset.txt", R"({"name":"P","tracks":[]})");
  EXPECT_EQ(outcome(load_preset(path("preset.txt"))),
            "Validation error: File extension not allowed for " +
                (system_text::resolved(dir_.path()) / "preset.txt").string());
}

}  // namespace
}  // namespace veldrane
