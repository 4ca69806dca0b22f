#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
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
#ifndef _WIN32
#include "test_mounts.h"
#endif

namespace veldrane {
namespace {

namespace fs = std::filesystem;

using Contents = std::map<std::string, std::string>;

// Every file of a folder with its bytes, by name.
Contents folder_contents(const fs::path& folder) {
  Contents contents;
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
void expect_unchanged(const fs::path& folder, const Contents& before, const std::set<std::string>& added) {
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

// Every spelling of `name` in upper and lower case letters.
std::vector<std::string> letter_cases(const std::string& name) {
  std::vector<std::string> spellings{""};
  for (const char c : name) {
    std::vector<std::string> longer;
    for (const auto& start : spellings) {
      longer.push_back(start + static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      if (std::isalpha(static_cast<unsigned char>(c))) {
        longer.push_back(start + static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      }
    }
    spellings = std::move(longer);
  }
  return spellings;
}

// Track names whose files the session scan would take for recording files.
struct Refused {
  std::string name;
  nlohmann::json suffix;
  bool stereo = false;
};
const Refused kRefused[] = {
    {"01", nullptr},        // 01.wav would be read as the first file: two files numbered 1
    {"3", nullptr},         // 3.wav sorts first and breaks the numbering
    {"00000001", nullptr},  // replaces 00000001.WAV where names ignore case, else numbers it twice
    {"00000004", ""},       // an empty suffix adds nothing: a fourth file of the recording
    {"5", nullptr, true},   // a stereo pair is one file
    {"000000000000000000000009", nullptr},  // read as 9, however many zeros lead
};

// A two-card recording, as its folders were when it was written.
struct Recording {
  fs::path sd1;
  fs::path sd2;
  Contents sd1_files;
  Contents sd2_files;

  Recording(fs::path sd1_folder, fs::path sd2_folder) : sd1(std::move(sd1_folder)), sd2(std::move(sd2_folder)) {
    fixture::WavOptions options;
    options.channels = 2;
    options.frames_per_file = {3000, 2000, 1000};
    fixture::write_session(sd1, options);
    options.channel_offset = 2;
    fixture::write_session(sd2, options);
    sd1_files = folder_contents(sd1);
    sd2_files = folder_contents(sd2);
  }
};

// The commands called as the front end calls them, on one application state.
class CardFolderExport : public ::testing::Test {
 protected:
  CardFolderExport() { fs::create_directory(dir_ / "out"); }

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

  CommandAnswer load(const Recording& recording) {
    return call("load_session", {{"sd1Path", recording.sd1.string()}, {"sd2Path", recording.sd2.string()}});
  }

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

  // Whether the duplicate check and the export both refuse every name of kRefused into `folder`.
  bool refuses_every_recording_name(const std::string& folder) {
    bool refused_all = true;
    for (const auto& c : kRefused) {
      SCOPED_TRACE(folder + " " + c.name);
      name_first_track(c.name, c.stereo);
      const CommandAnswer asked = check(folder, c.name, c.suffix);
      const CommandAnswer exported = run_export(folder, c.suffix);
      EXPECT_EQ(asked, refusal(c.name));
      EXPECT_EQ(exported, refusal(c.name));
      refused_all = refused_all && asked == refusal(c.name) && exported == refusal(c.name);
    }
    return refused_all;
  }

  // The recording loads as `first_load` did, its files as they were and `added` beside them.
  void expect_kept(const Recording& recording, const CommandAnswer& first_load,
                   const std::set<std::string>& sd1_added = {}, const std::set<std::string>& sd2_added = {}) {
    EXPECT_EQ(load(recording), first_load);
    expect_unchanged(recording.sd1, recording.sd1_files, sd1_added);
    expect_unchanged(recording.sd2, recording.sd2_files, sd2_added);
  }

  fixture::TempDir dir_;
  AppState state_;
  Runtime runtime_{2, 2};
};

TEST_F(CardFolderExport, RefusesFilesThatWouldJoinTheRecordingAndKeepsTheSession) {
  const Recording recording(dir_ / "Rec" / "SD1", dir_ / "Rec" / "SD2");
  const CommandAnswer first_load = load(recording);
  ASSERT_TRUE(first_load) << first_load.error();

  // Other spellings of the folder: a detour, a link, and on Windows other letter cases of the
  // folder and of its parent.
  std::vector<std::string> sd1_spellings = {recording.sd1.string(), (dir_ / "out" / ".." / "Rec" / "SD1").string()};
  if (system_text::on_windows()) {
    for (const auto& parent : letter_cases("Rec")) {
      for (const auto& folder : letter_cases("SD1")) sd1_spellings.push_back((dir_ / parent / folder).string());
    }
  } else {
    fs::create_directory_symlink(recording.sd1, dir_ / "card");
    sd1_spellings.push_back((dir_ / "card").string());
  }
  for (const auto& folder : sd1_spellings) refuses_every_recording_name(folder);
  // The second card's folder is the recording's too, whichever card the track lies on.
  name_first_track("2", false);
  EXPECT_EQ(check(recording.sd2.string(), "2", nullptr), refusal("2"));
  EXPECT_EQ(run_export(recording.sd2.string(), nullptr), refusal("2"));
  expect_kept(recording, first_load);

  // Other names stay allowed in the card folder.
  struct Allowed {
    std::string folder;
    std::string name;
    nlohmann::json suffix;
    std::string file;
  };
  const Allowed allowed[] = {
      {recording.sd1.string(), "Kick", nullptr, "Kick.wav"},
      {recording.sd1.string(), "01", "take2", "01_take2.wav"},
      {recording.sd1.string(), "00000001", "20240101", "00000001_20240101.wav"},
      {recording.sd1.string(), "1.WAV", nullptr, "1.WAV.wav"},
      {recording.sd2.string(), "0/1", nullptr, "0_1.wav"},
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
  expect_kept(recording, first_load, {"Kick.wav", "01_take2.wav", "00000001_20240101.wav", "1.WAV.wav"}, {"0_1.wav"});
}

// Which folder the recording's is does not matter, only what the folder holds.
TEST_F(CardFolderExport, AFolderHoldingRecordingFilesIsGuardedWhateverIsLoaded) {
  const Recording recording(dir_ / "Rec" / "SD1", dir_ / "Rec" / "SD2");
  // With no session loaded, nobody is asked to overwrite a recording's file.
  EXPECT_EQ(check(recording.sd1.string(), "01", nullptr), refusal("01"));

  const Recording other(dir_ / "Other" / "SD1", dir_ / "Other" / "SD2");
  const CommandAnswer first_load = load(recording);
  ASSERT_TRUE(first_load) << first_load.error();
  refuses_every_recording_name(other.sd1.string());
  refuses_every_recording_name(other.sd2.string());

  // A folder holding a single file the scan takes is guarded too: the next load would read it.
  fs::create_directory(dir_ / "one file");
  std::ofstream(dir_ / "one file" / "7.Wav") << "not even audio";
  refuses_every_recording_name((dir_ / "one file").string());

  // Numbered names are free in a folder without such files; once exported there, they guard it.
  const std::string out = (dir_ / "out").string();
  name_first_track("01", false);
  EXPECT_EQ(check(out, "01", nullptr), CommandAnswer("[]"));
  EXPECT_EQ(run_export(out, nullptr), CommandAnswer("{\"files\":[\"01.wav\"],\"total_files\":1}"));
  EXPECT_EQ(check(out, "01", nullptr), refusal("01"));
  EXPECT_EQ(run_export(out, nullptr), refusal("01"));

  const CommandAnswer other_load = load(other);
  EXPECT_TRUE(other_load) << other_load.error();
  expect_unchanged(other.sd1, other.sd1_files, {});
  expect_unchanged(other.sd2, other.sd2_files, {});
  expect_unchanged(dir_ / "one file", {{"7.Wav", "not even audio"}}, {});
  expect_kept(recording, first_load);
}

#ifndef _WIN32

// On exFAT through FUSE each spelling of a path has its own file number: other letter cases of a
// card folder and of its parent, links on ext4 to such spellings and a second view of one.
TEST_F(CardFolderExport, EverySpellingOfACardFolderOnExfatIsGuarded) {
  test_mounts::ExfatMount exfat;
  std::string why_not;
  const fs::path card = dir_ / "card";
  if (!exfat.mount(dir_ / "card.img", card, why_not)) GTEST_SKIP() << "no exFAT file system here: " << why_not;
  const Recording recording(card / "Rec" / "SD1", card / "Rec" / "SD2");
  const CommandAnswer first_load = load(recording);
  ASSERT_TRUE(first_load) << first_load.error();

  std::vector<std::string> spellings;
  for (const auto& parent : letter_cases("Rec")) {
    for (const auto& folder : letter_cases("SD1")) spellings.push_back((card / parent / folder).string());
    for (const auto& folder : letter_cases("SD2")) spellings.push_back((card / parent / folder).string());
  }
  fs::create_directory_symlink(card / "rec" / "sd1", dir_ / "link to a card folder");
  fs::create_directory_symlink(card / "REC", dir_ / "link to a parent");
  spellings.push_back((dir_ / "link to a card folder").string());
  spellings.push_back((dir_ / "link to a parent" / "sD2").string());
  test_mounts::BindMount view;
  if (!view.mount(card / "rEc" / "sd1", dir_ / "view", why_not)) GTEST_SKIP() << "no second view here: " << why_not;
  spellings.push_back((dir_ / "view").string());

  int refused = 0;
  for (const auto& folder : spellings) refused += refuses_every_recording_name(folder) ? 1 : 0;
  expect_kept(recording, first_load);
  std::printf("exFAT: %zu spellings and views of the card folders, %d refused every recording name\n",
              spellings.size(), refused);
}

// A bind mount shows a local card folder a second time, as a share does.
TEST_F(CardFolderExport, ASecondViewOfACardFolderIsGuarded) {
  const Recording recording(dir_ / "Rec" / "SD1", dir_ / "Rec" / "SD2");
  const CommandAnswer first_load = load(recording);
  ASSERT_TRUE(first_load) << first_load.error();
  test_mounts::BindMount view;
  std::string why_not;
  if (!view.mount(recording.sd2, dir_ / "view", why_not)) GTEST_SKIP() << "no second view here: " << why_not;
  EXPECT_TRUE(refuses_every_recording_name((dir_ / "view").string()));
  expect_kept(recording, first_load);
}

#endif

}  // namespace
}  // namespace veldrane
