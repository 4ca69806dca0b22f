#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>

#include "test_printers.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/runtime.h"
#include "session_fixture.h"
#include "system_text.h"

namespace veldrane {
namespace {

namespace fs = std::filesystem;

// Every file of a folder with its bytes, by name.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    contents[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return contents;
}

// Progress is not what these tests look at.
class IgnoredChannel : public ProgressChannel {
 public:
  bool send(std::string) noexcept override { return true; }
};

// The folder holds the files it held, byte for byte, and `added` besides.
void expect_unchanged(const fs::path& folder, const std::map<std::string, std::string>& before,
                      const std::set<std::string>& added) {
  const auto now = folder_contents(folder);
  std::set<std::string> names, expected_names(added);
  for (const auto& [name, bytes] : now) names.insert(name);
  for (const auto& [name, bytes] : before) {
    expected_names.insert(name);
    const auto file = now.find(name);
    EXPECT_TRUE(file != now.end() && file->second == bytes) << name << " changed";
  }
  EXPECT_EQ(names, expected_names) << folder;
}

CommandAnswer refusal(const std::string& track) {
  return reject("Export error: Track '" + track +
                "' cannot be exported into the recording's folder: its file would be read as part of the recording");
}

// A two-card recording loaded through the commands, as the front end loads it.
class CardFolderExport : public ::testing::Test {
 protected:
  CardFolderExport() {
    fixture::WavOptions options;
    options.channels = 2;
    options.frames_per_file = {3000, 2000, 1000};
    fixture::write_session(sd1_, options);
    options.channel_offset = 2;
    fixture::write_session(sd2_, options);
    fs::create_directory(dir_ / "out");
  }

  CommandAnswer call(const std::string& name, nlohmann::json args) {
    std::promise<CommandAnswer> answer;
    CommandCall command;
    command.name = name;
    command.args = std::move(args);
    command.resolve_channel = [](const nlohmann::json&) -> tl::expected<std::shared_ptr<ProgressChannel>, std::string> {
      return std::make_shared<IgnoredChannel>();
    };
    command.respond = [&answer](CommandAnswer given) { answer.set_value(std::move(given)); };
    EXPECT_TRUE(invoke_handler(state_, runtime_, std::move(command)));
    return answer.get_future().get();
  }

  CommandAnswer load() { return call("load_session", {{"sd1Path", sd1_.string()}, {"sd2Path", sd2_.string()}}); }

  // The first channel enabled and named `name`, the others disabled; with `stereo` the second is
  // its right half, named and enabled with it as the front end pairs them.
  void name_first_track(const std::string& name, bool stereo) {
    nlohmann::json tracks = nlohmann::json::array();
    for (int index = 0; index < 4; ++index) {
      const bool paired = index == 0 || (stereo && index == 1);
      const char* mode = !stereo || index > 1 ? "Mono" : index == 0 ? "StereoLeft" : "StereoRight";
      tracks.push_back({{"index", index}, {"name", paired ? name : "Ch"}, {"mode", mode}, {"enabled", paired}});
    }
    ASSERT_EQ(call("update_track_config", {{"tracks", tracks}}), CommandAnswer("null"));
  }

  CommandAnswer check(const std::string& folder, const std::string& name, const nlohmann::json& suffix) {
    return call("check_duplicate_names", {{"outputDir", folder}, {"names", {name}}, {"fileSuffix", suffix}});
  }
  CommandAnswer run_export(const std::string& folder, const nlohmann::json& suffix) {
    return call("export_tracks", {{"outputDir", folder}, {"fileSuffix", suffix}, {"onProgress", "ch"}});
  }

  fixture::TempDir dir_;
  fs::path sd1_ = dir_ / "SD1";
  fs::path sd2_ = dir_ / "SD2";
  AppState state_;
  Runtime runtime_{2, 2};
};

TEST_F(CardFolderExport, RefusesFilesThatWouldJoinTheRecordingAndKeepsTheSession) {
  const CommandAnswer first_load = load();
  ASSERT_TRUE(first_load) << first_load.error();
  const auto sd1_before = folder_contents(sd1_);
  const auto sd2_before = folder_contents(sd2_);

  // Another spelling of the folder is the same folder: a detour, a link, and on Windows another
  // letter case.
  std::vector<std::string> sd1_spellings = {sd1_.string(), (dir_ / "out" / ".." / "SD1").string()};
  if (system_text::on_windows()) {
    sd1_spellings.push_back((dir_ / "sd1").string());
  } else {
    fs::create_directory_symlink(sd1_, dir_ / "card");
    sd1_spellings.push_back((dir_ / "card").string());
  }
  struct Refused {
    std::string name;
    nlohmann::json suffix;
    bool stereo = false;
  };
  const Refused refused[] = {
      {"01", nullptr},        // 01.wav would be read as the first file: two files numbered 1
      {"3", nullptr},         // 3.wav sorts first and breaks the numbering
      {"00000001", nullptr},  // replaces 00000001.WAV where names ignore case, else numbers it twice
      {"00000004", ""},       // an empty suffix adds nothing: a fourth file of the recording
      {"5", nullptr, true},   // a stereo pair is one file
      {"000000000000000000000009", nullptr},  // read as 9, however many zeros lead
  };
  for (const auto& folder : sd1_spellings) {
    for (const auto& c : refused) {
      SCOPED_TRACE(folder + " " + c.name);
      name_first_track(c.name, c.stereo);
      EXPECT_EQ(check(folder, c.name, c.suffix), refusal(c.name));
      EXPECT_EQ(run_export(folder, c.suffix), refusal(c.name));
    }
  }
  // The second card's folder is the recording's too, whichever card the track lies on.
  name_first_track("2", false);
  EXPECT_EQ(check(sd2_.string(), "2", nullptr), refusal("2"));
  EXPECT_EQ(run_export(sd2_.string(), nullptr), refusal("2"));
  expect_unchanged(sd1_, sd1_before, {});
  expect_unchanged(sd2_, sd2_before, {});

  // Other names stay allowed in the card folder, and numbered names anywhere else.
  struct Allowed {
    std::string folder;
    std::string name;
    nlohmann::json suffix;
    std::string file;
  };
  const Allowed allowed[] = {
      {sd1_.string(), "Kick", nullptr, "Kick.wav"},
      {sd1_.string(), "01", "take2", "01_take2.wav"},
      {sd1_.string(), "00000001", "20240101", "00000001_20240101.wav"},
      {sd1_.string(), "1.WAV", nullptr, "1.WAV.wav"},
      {sd2_.string(), "0/1", nullptr, "0_1.wav"},
      {(dir_ / "out").string(), "01", nullptr, "01.wav"},
  };
  for (const auto& c : allowed) {
    SCOPED_TRACE(c.folder + " " + c.name);
    name_first_track(c.name, false);
    EXPECT_EQ(check(c.folder, c.name, c.suffix), CommandAnswer("[]"));
    EXPECT_EQ(run_export(c.folder, c.suffix), CommandAnswer("{\"files\":[\"" + c.file + "\"],\"total_files\":1}"));
    // A second export into the card folder is asked about as any other overwrite.
    EXPECT_EQ(check(c.folder, c.name, c.suffix), CommandAnswer("[\"" + c.name + "\"]"));
  }

  // The recording loads as before, its files untouched beside the exported ones.
  EXPECT_EQ(load(), first_load);
  expect_unchanged(sd1_, sd1_before, {"Kick.wav", "01_take2.wav", "00000001_20240101.wav", "1.WAV.wav"});
  expect_unchanged(sd2_, sd2_before, {"0_1.wav"});
}

TEST_F(CardFolderExport, WithoutASessionNoFolderIsTheRecordings) {
  EXPECT_EQ(check(sd1_.string(), "01", nullptr), CommandAnswer("[]"));
}

}  // namespace
}  // namespace veldrane
