/*
 * Tests load_session, get_session_info and update_track_config, called directly and through
 * invoke_handler the way a transport calls them, against WAV folders that the fixture writes into
 * a temporary directory. The fixture builds SD1 (8 channels, files of 1000 and 500 frames), OTHER
 * (4 channels, 700 frames), SD2 (8 channels, 3000 frames) and an empty folder. The tests check the
 * answer's JSON and key order, the rejection texts for bad arguments, that failed loads and
 * updates leave the state as it was, and which steps a poisoned lock in AppState leaves done.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "test_printers.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/runtime.h"
#include "commands/session_commands.h"
#include "session_fixture.h"
#include "system_text.h"

namespace veldrane {
namespace {

// Both a poisoned session lock and a poisoned peaks lock give this one text, as the tests below
// check.
const std::string kPoisonedSessionText =
    "Validation error: Lock error: poisoned lock: another task failed inside";

// Takes the lock and throws while the guard is held; later lock calls on it then fail with the
// poisoned-lock text.
template <class Lock>
void poison(Lock& lock) {
  try {
    auto guard = lock.lock();
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
}

class SessionCommands : public ::testing::Test {
 protected:
  // One options object is reused, so each write_session sees the fields set before it: OTHER keeps
  // 24 bits, and SD2 sets channels back to 8 because OTHER had set 4.
  SessionCommands() : runtime_(1, 1) {
    fixture::WavOptions options;
    options.channels = 8;
    options.bits = 24;
    options.frames_per_file = {1000, 500};
    fixture::write_session(sd1_, options);
    options.channels = 4;
    options.frames_per_file = {700};
    fixture::write_session(other_, options);
    options.frames_per_file = {3000};
    options.channels = 8;
    fixture::write_session(sd2_, options);
    std::filesystem::create_directories(empty_);
  }

  // Runs a call through the dispatcher, as a transport would, and gives its answer.
  CommandAnswer call(const std::string& name, const nlohmann::json& args) {
    // Stays a rejection if respond is never called.
    CommandAnswer answer = reject("no answer");
    CommandCall command;
    command.name = name;
    command.args = args;
    // respond writes into the local answer by reference, and answer is read as soon as
    // invoke_handler returns.
    command.respond = [&answer](CommandAnswer given) { answer = std::move(given); };
    // Called without a table argument; an unknown name gets the same rejection text a transport
    // would send.
    if (!invoke_handler(state_, runtime_, std::move(command))) return reject(command_not_found_text(name));
    return answer;
  }

  // Dereferences the guard and the optional without checks, so it must only run after a load has
  // succeeded.
  std::vector<TrackConfig> tracks() {
    auto session = state_.lock_session();
    return (**session)->tracks;
  }

  // Loaded folders are reported as resolved paths, so expected values are resolved the same way,
  // not compared to the raw path text.
  static std::string canonical(const std::filesystem::path& path) {
    return system_text::resolved(path).string();
  }

  // dir_ is declared first because the paths below are built from it and members are initialised
  // in declaration order.
  fixture::TempDir dir_;
  std::filesystem::path sd1_ = dir_ / "SD1";
  std::filesystem::path sd2_ = dir_ / "SD2";
  std::filesystem::path other_ = dir_ / "OTHER";
  std::filesystem::path empty_ = dir_ / "EMPTY";
  AppState state_;
  Runtime runtime_;
};

// Both an empty object and null are accepted as arguments, and with nothing loaded the answer is
// the JSON text null.
TEST_F(SessionCommands, NothingLoadedYet) {
  EXPECT_EQ(call("get_session_info", nlohmann::json::object()), std::string("null"));
  EXPECT_EQ(call("get_session_info", nullptr), std::string("null"));
  EXPECT_EQ(call("update_track_config", {{"tracks", nlohmann::json::array()}}),
            reject("Validation error: No session loaded"));
}

TEST_F(SessionCommands, LoadAnswersTheDescriptionWithItsKeysInOrder) {
  // The unknown "color" key is ignored, and a null sd2Path means a single-card session.
  const auto answer = call("load_session", {{"sd1Path", sd1_.string()}, {"sd2Path", nullptr}, {"color", 1}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // ordered_json keeps the keys in the order of the text, which lets the key order be checked.
  const auto info = nlohmann::ordered_json::parse(*answer);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  const std::vector<std::string> expected_keys = {
      "sd1_folder",  "sd2_folder",       "sd1_file_count", "sd2_file_count", "total_channels",
      "sample_rate", "bits_per_sample",  "total_frames",   "duration_seconds", "tracks",
      "recording_date", "tags",          "recording_mode", "file_count_mismatch", "sd1_total_frames",
      "sd2_total_frames"};
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(info["sd1_folder"], canonical(sd1_));
  EXPECT_TRUE(info["sd2_folder"].is_null());
  EXPECT_EQ(info["sd1_file_count"], 2);
  // With no second card its file count is 0 rather than null.
  EXPECT_EQ(info["sd2_file_count"], 0);
  EXPECT_EQ(info["total_channels"], 8);
  // SD1's two files give 1000 + 500 = 1500 frames.
  EXPECT_EQ(info["total_frames"], 1500);
  EXPECT_EQ(info["tracks"].size(), 8u);
  EXPECT_EQ(info["tracks"][7].dump(), R"({"index":7,"name":"Ch 8","mode":"Mono","enabled":true})");
  // The answer is compact and get_session_info describes the same session.
  EXPECT_EQ(answer->find('\n'), std::string::npos);
  EXPECT_EQ(answer->find("\": "), std::string::npos);
  EXPECT_EQ(call("get_session_info", nlohmann::json::object()), answer);
  // A missing sd2Path key is a single-card session as well.
  EXPECT_EQ(call("load_session", {{"sd1Path", sd1_.string()}}), answer);
}

TEST_F(SessionCommands, TwoCardsAndTheirPaths) {
  // Called directly, with no JSON on the way; two 8-channel cards give 16 channels, and
  // total_frames here equals SD2's 3000 rather than SD1's 1500.
  auto info = load_session(state_, sd1_.string(), sd2_.string());
  ASSERT_TRUE(info.has_value()) << info.error().full_text();
  EXPECT_EQ(info->sd2_folder, canonical(sd2_));
  EXPECT_EQ(info->total_channels, 16);
  EXPECT_EQ(info->total_frames, 3000u);

  struct Case {
    nlohmann::json args;
    std::string rejection;
  };
  // Empty strings pass decoding and are refused by load_session itself, while a missing key or a
  // wrong type is refused while decoding, with the "invalid args" prefix.
  const Case cases[] = {
      {{{"sd1Path", sd1_.string()}, {"sd2Path", ""}}, "Validation error: Empty path"},
      {{{"sd1Path", ""}}, "Validation error: Empty path"},
      {{{"sd2Path", sd2_.string()}},
       "invalid args `sd1Path` for command `load_session`: command load_session missing required key sd1Path"},
      {{{"sd1Path", 5}}, "invalid args `sd1Path` for command `load_session`: invalid type: integer `5`, expected a string"},
      {{{"sd1Path", sd1_.string()}, {"sd2Path", false}},
       "invalid args `sd2Path` for command `load_session`: invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("load_session", c.args), reject(c.rejection)) << c.args.dump();
  // None of the refusals touched the loaded session.
  EXPECT_EQ(call("get_session_info", {}), to_json(*info));
}

// The empty folder holds no WAV files, so its load fails with a Validation error before anything
// is replaced; session info, waveforms and player all stay.
TEST_F(SessionCommands, AFailedLoadKeepsEverythingOfThePreviousSession) {
  ASSERT_TRUE(load_session(state_, sd1_.string(), std::nullopt).has_value());
  ASSERT_TRUE(update_track_config(state_, {{2, "Kick", TrackMode::StereoLeft, false}}).has_value());
  // value() is safe here because the lock is not poisoned; giving all_waveforms a value marks the
  // peaks so it can be seen whether the load reset them.
  state_.lock_peaks().value()->all_waveforms.emplace();
  const auto before = call("get_session_info", {});

  const auto failed = load_session(state_, empty_.string(), std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Validation);
  EXPECT_EQ(call("get_session_info", {}), before);
  EXPECT_TRUE(state_.lock_peaks().value()->all_waveforms.has_value());
  EXPECT_TRUE(state_.lock_player().value()->has_value());
}

// A successful second load replaces the tracks with defaults for the new folder's 4 channels and
// clears waveforms and peak caches, but keeps the player the first load created.
TEST_F(SessionCommands, ASecondLoadStartsFreshButKeepsThePlayer) {
  ASSERT_TRUE(load_session(state_, sd1_.string(), std::nullopt).has_value());
  EXPECT_TRUE(state_.lock_player().value()->has_value());
  ASSERT_TRUE(update_track_config(state_, {{0, "Vox", TrackMode::Mono, false}}).has_value());
  {
    auto peaks = state_.lock_peaks().value();
    peaks->all_waveforms.emplace();
    // A null entry is enough to make the cache non-empty for the check after the reload.
    peaks->peak_caches.insert(3, nullptr);
  }
  const auto info = load_session(state_, other_.string(), std::nullopt);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->tracks.size(), 4u);
  EXPECT_EQ(info->tracks[0].name, "Ch 1");
  EXPECT_EQ(call("get_session_info", {}), to_json(*info));
  {
    auto peaks = state_.lock_peaks().value();
    EXPECT_FALSE(peaks->all_waveforms.has_value());
    EXPECT_TRUE(peaks->peak_caches.empty());
  }
  EXPECT_TRUE(state_.lock_player().value()->has_value());
}

// Read together, the three blocks show the order of load_session's steps: session, then player,
// then peaks; a poisoned lock stops the load there, leaving the earlier steps done and the later
// ones undone.
TEST_F(SessionCommands, PoisonedLocksLeaveTheStepsBeforeThemDone) {
  {
    AppState state;
    poison(state.player);
    state.lock_peaks().value()->all_waveforms.emplace();
    const auto failed = load_session(state, sd1_.string(), std::nullopt);
    // A poisoned player lock is reported as an audio playback error, while the poisoned peaks
    // below give the validation text.
    EXPECT_EQ(failed.error().full_text(), "Audio playback error: Lock error: poisoned lock: another task failed inside");
    EXPECT_TRUE(state.lock_session().value()->has_value());
    EXPECT_TRUE(state.lock_peaks().value()->all_waveforms.has_value());
  }
  {
    AppState state;
    poison(state.peaks);
    const auto failed = load_session(state, sd1_.string(), std::nullopt);
    EXPECT_EQ(failed.error().full_text(), kPoisonedSessionText);
    EXPECT_TRUE(state.lock_session().value()->has_value());
    EXPECT_TRUE(state.lock_player().value()->has_value());
  }
  {
    AppState state;
    poison(state.session);
    EXPECT_EQ(load_session(state, sd1_.string(), std::nullopt).error().full_text(), kPoisonedSessionText);
    EXPECT_FALSE(state.lock_player().value()->has_value());
    // Once the session lock is poisoned, every session command fails with the same text, even an
    // update with no tracks.
    EXPECT_EQ(get_session_info(state).error().full_text(), kPoisonedSessionText);
    EXPECT_EQ(update_track_config(state, {}).error().full_text(), kPoisonedSessionText);
  }
}

// An empty list changes nothing, an index with no track (999) is skipped, an unknown field
// ("color") is ignored, and a track may also come as a four-element array.
TEST_F(SessionCommands, UpdatesApplyToTheFirstTrackOfTheirIndex) {
  ASSERT_TRUE(load_session(state_, sd1_.string(), std::nullopt).has_value());
  const auto original = tracks();
  EXPECT_EQ(call("update_track_config", {{"tracks", nlohmann::json::array()}}), std::string("null"));
  EXPECT_EQ(tracks(), original);

  const auto tracks_json = nlohmann::json::parse(R"([
    {"index":0,"name":"Kick","mode":"Mono","enabled":false},
    {"index":5,"name":"Gtr L","mode":{"StereoLeft":null},"enabled":true,"color":"red"},
    {"index":999,"name":"Nobody","mode":"Mono","enabled":true},
    {"index":3,"name":"First","mode":"Mono","enabled":true},
    [3,"Second","StereoRight",false]
  ])");
  EXPECT_EQ(call("update_track_config", {{"tracks", tracks_json}}), std::string("null"));
  auto expected = original;
  expected[0] = {0, "Kick", TrackMode::Mono, false};
  expected[5] = {5, "Gtr L", TrackMode::StereoLeft, true};
  // Two updates name index 3, and the later one, "Second", is what the track ends up holding.
  expected[3] = {3, "Second", TrackMode::StereoRight, false};
  EXPECT_EQ(tracks(), expected);

  const auto info = nlohmann::ordered_json::parse(call("get_session_info", {}).value());
  // A mode given in object form is stored and answered back as its plain string.
  EXPECT_EQ(info["tracks"][3].dump(), R"({"index":3,"name":"Second","mode":"StereoRight","enabled":false})");
  EXPECT_EQ(info["tracks"].size(), 8u);
}

TEST_F(SessionCommands, AcceptsTheModeInItsObjectForm) {
  ASSERT_TRUE(load_session(state_, sd1_.string(), std::nullopt).has_value());
  const auto tracks_json = nlohmann::json::parse(R"([{"index":1,"name":"Pad","mode":{"StereoLeft":null},"enabled":true}])");
  EXPECT_EQ(call("update_track_config", {{"tracks", tracks_json}}), std::string("null"));
  EXPECT_EQ(tracks()[1], (TrackConfig{1, "Pad", TrackMode::StereoLeft, true}));
}

// Any unreadable element refuses the whole call before any track is changed, so the tracks still
// equal the original at the end.
TEST_F(SessionCommands, AnUnreadableUpdateRejectsTheWholeCall) {
  ASSERT_TRUE(load_session(state_, sd1_.string(), std::nullopt).has_value());
  const auto original = tracks();
  const std::string prefix = "invalid args `tracks` for command `update_track_config`: ";
  struct Case {
    const char* tracks;
    const char* message;
  };
  // Mode names must match in case, the array form needs exactly four elements, and a bare number
  // is not a track update.
  const Case cases[] = {
      {R"([{"index":1,"name":"A","mode":"Mono","enabled":true},{"index":2,"name":"B","mode":"Mono"}])",
       "missing field `enabled`"},
      {R"({"index":1})", "invalid type: map, expected a sequence"},
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"([{"index":1,"name":"A","mode":"mono","enabled":true}])",
       "unknown variant `mono`, expected one of `Mono`, `StereoLeft`, `StereoRight`"},
      {R"([{"index":-1,"name":"A","mode":"Mono","enabled":true}])", "invalid value: integer `-1`, expected usize"},
      {R"([[1,"A","Mono"]])", "invalid length 3, expected struct TrackConfigUpdate with 4 elements"},
      {R"([7])", "invalid type: integer `7`, expected struct TrackConfigUpdate"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("update_track_config", {{"tracks", nlohmann::json::parse(c.tracks)}}),
              reject(prefix + c.message))
        << c.tracks;
  }
  // A call without the tracks key is refused while decoding, as any other missing required key is.
  EXPECT_EQ(call("update_track_config", nlohmann::json::object()),
            reject("invalid args `tracks` for command `update_track_config`: command update_track_config missing "
                   "required key tracks"));
  EXPECT_EQ(tracks(), original);
}

}  // namespace
}  // namespace veldrane
