/*
 * Exercises the session loader and each of its steps. These steps are the naming rule for numbered
 * WAV files, listing a card folder, checking that numbers run 1, 2, 3 without gaps, counting
 * frames per file, the default track list, the recording date, and mapping a global channel to a
 * card. load_session_folders is tested end to end on temporary folders written by the fixture:
 * first for one card, then for two, then for the session log on SD1, and last for each refusal by
 * its full error text. Channels number SD1 first, and SD2 continues where SD1's channel count
 * ends.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "system_text.h"

#include "platform/folder.h"
#include "platform/process.h"
#include "session/session.h"
#include "session_fixture.h"

namespace veldrane {
namespace {

using fixture::TempDir;
using fixture::WavOptions;

// Every test card uses 24-bit samples; the channel count and frames per file vary, and unset
// fields keep the WavOptions defaults.
WavOptions card(std::uint16_t channels, std::vector<std::uint64_t> frames) {
  WavOptions o;
  o.channels = channels;
  o.bits = 24;
  o.frames_per_file = std::move(frames);
  return o;
}

// Writes one fixture WAV file under a name of the test's choosing.
void write_named(const std::filesystem::path& folder, const std::string& name, const WavOptions& o = card(2, {10})) {
  std::filesystem::create_directories(folder);
  // Only the first entry of frames_per_file is used, since this writes a single file.
  fixture::write_wav_file(folder / name, o, 0, o.frames_per_file.front());
}

// Writes text with no RIFF header, for tests that need a file the WAV reader refuses.
void garbage(const std::filesystem::path& path) { std::ofstream(path) << "not a wav file at all"; }

std::vector<std::string> names(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// Folds success and failure into one string, so a test can compare either with EXPECT_EQ and print
// the error when a load fails.
std::string error_of(const Result<Session>& result) { return result ? "loaded" : result.error().full_text(); }

TEST(IsNumberedWav, JudgesByNameAlone) {
  // A name passes only with an all-digit stem and a .wav extension in any letter case. Leading
  // zeros are fine. Signs, spaces, a doubled dot, anything after the extension and a missing stem
  // are all refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"00000001.WAV", true},   {"00000002.wav", true},  {"00000003.Wav", true}, {"1.wav", true},
      {"take1.wav", false},     {"00000001.wav.bak", false}, {"00000001", false}, {".wav", false},
      {"SE_LOG.BIN", false},    {"00000001.wave", false}, {"0000 001.wav", false}, {"-1.wav", false},
      {"+1.wav", false},        {"\xD9\xA1.wav", false},  {"1..wav", false},     {"1.wav.", false},
  };
  for (const auto& [name, expected] : cases) {
    // The path form and the bare-name form must agree on every case, so the folder part of the
    // path plays no role.
    EXPECT_EQ(is_numbered_wav(std::filesystem::path("/card") / name), expected) << name;
    EXPECT_EQ(is_numbered_wav_name(name), expected) << name;
  }
}

TEST(ListWavFiles, KeepsNumberedFilesInByteOrder) {
  TempDir dir;
  for (const char* name : {"00000003.Wav", "00000001.WAV", "00000002.wav", "take1.wav", "00000001.wav.bak",
                           "00000001", "SE_LOG.BIN", "10.wav", "2.wav"}) {
    // Content does not matter here, because the listing judges by name alone.
    std::ofstream(dir / name) << "x";
  }
  // A folder with a numbered name still appears in the list, since only the name is checked; the
  // loader refuses it only when it opens it as a file.
  std::filesystem::create_directory(dir / "00000004.wav");
  const auto files = list_wav_files(dir.path());
  ASSERT_TRUE(files);
  // Names sort by their bytes, not by their numbers, so 10.wav comes before 2.wav.
  EXPECT_EQ(names(*files), (std::vector<std::string>{"00000001.WAV", "00000002.wav", "00000003.Wav",
                                                     "00000004.wav", "10.wav", "2.wav"}));
  // The returned entries are full paths under the folder, not bare names.
  EXPECT_EQ(files->front().parent_path(), dir.path());
}

TEST(ListWavFiles, UnreadableFolderIsAnIoError) {
  TempDir dir;
  const auto missing = list_wav_files(dir / "missing");
  ASSERT_FALSE(missing);
  // A missing folder and a plain file in place of a folder are both reported as IO errors carrying
  // the system's own text.
  EXPECT_EQ(missing.error().full_text(), "IO error: " + system_text::missing_folder());
  std::ofstream(dir / "file") << "x";
  const auto not_folder = list_wav_files(dir / "file");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().full_text(), "IO error: " + system_text::file_as_folder());
}

TEST(CheckFileSequence, NumberingRules) {
  struct Case {
    std::vector<std::string> files;
    std::string error;  // empty: accepted
  };
  // These stems sit near the 64-bit limit. 18446744073709551615 is the largest unsigned 64-bit
  // value and still parses, while one more, or 21 nines, is refused as an invalid name. 23 zeros
  // followed by a 1 still parse as 1.
  const std::string twenty_one_nines(21, '9');
  const std::string one_with_23_zeros = std::string(23, '0') + "1";
  // Numbers must start at 1 and rise by one in list order. The message pads the expected and found
  // numbers to eight digits with an upper-case extension, while a longer number such as 123456789
  // keeps all its digits. A duplicate 1 counts as the wrong next number, and an empty list passes.
  const std::vector<Case> cases = {
      {{"00000001.WAV", "00000002.wav", "00000003.Wav"}, ""},
      {{one_with_23_zeros + ".wav", "2.wav"}, ""},
      {{}, ""},
      {{"00000001.WAV", "00000003.WAV"},
       "Validation error: Missing file in sequence: expected 00000002.WAV but next file is 00000003.WAV"},
      {{"00000002.WAV"},
       "Validation error: Missing file in sequence: expected 00000001.WAV but next file is 00000002.WAV"},
      {{"1.wav", "10.wav", "2.wav"},
       "Validation error: Missing file in sequence: expected 00000002.WAV but next file is 00000010.WAV"},
      {{"1.wav", "1.WAV"},
       "Validation error: Missing file in sequence: expected 00000002.WAV but next file is 00000001.WAV"},
      {{"123456789.wav"},
       "Validation error: Missing file in sequence: expected 00000001.WAV but next file is 123456789.WAV"},
      {{"18446744073709551615.wav"},
       "Validation error: Missing file in sequence: expected 00000001.WAV but next file is "
       "18446744073709551615.WAV"},
      {{"18446744073709551616.wav"}, "Validation error: Invalid file name: 18446744073709551616"},
      {{twenty_one_nines + ".wav"}, "Validation error: Invalid file name: " + twenty_one_nines},
      {{"1.wav", "take.wav"}, "Validation error: Invalid file name: take"},
  };
  for (const auto& c : cases) {
    std::vector<std::filesystem::path> files;
    for (const auto& name : c.files) files.push_back(std::filesystem::path("/card") / name);
    const auto result = check_file_sequence(files);
    // The trace shows the last name of the case, or nothing for the empty list.
    EXPECT_EQ(result ? std::string() : result.error().full_text(), c.error) << (c.files.empty() ? "" : c.files.back());
  }
  // A name that is not valid Unicode has no number to show.
  auto odd = system_text::invalid_name("");
  odd += ".wav";
  const auto result = check_file_sequence({std::filesystem::path("/card") / odd});
  EXPECT_EQ(result ? std::string() : result.error().full_text(), "Validation error: Invalid file name: ");
}

TEST(FileFrameCounts, WholeFramesPerFile) {
  TempDir dir;
  write_named(dir.path(), "a.wav", card(2, {10}));
  auto tail = card(2, {10});
  // Five bytes after the data chunk must not add to the count, so b.wav still has 10 frames.
  tail.bytes_after_data = {1, 2, 3, 4, 5};
  write_named(dir.path(), "b.wav", tail);
  // A header with block align 0 holds no frames.
  std::ofstream(dir / "c.wav", std::ios::binary)
      << std::string("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xBB\0\0\0\0\0\0\0\0\x18\0data\x04\0\0\0abcd", 48);
  // Counts come back in input order, one per file. The literal for c.wav is given an explicit
  // length of 48 so that its embedded zero bytes are kept.
  const auto counts = file_frame_counts({dir / "a.wav", dir / "b.wav", dir / "c.wav"});
  ASSERT_TRUE(counts) << counts.error().full_text();
  EXPECT_EQ(*counts, (std::vector<std::uint64_t>{10, 10, 0}));
  // One missing file fails the whole call with an IO error, even though the files around it are
  // readable.
  const auto missing = file_frame_counts({dir / "a.wav", dir / "missing.wav", dir / "c.wav"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "IO error: " + system_text::missing());
}

TEST(DefaultTrackList, OneMonoTrackPerChannel) {
  // Indexes run from the first argument up to but not including the second, and names count from
  // 1, so index 32 is Ch 33. A start at or past the end gives no tracks.
  const auto tracks = default_track_list(0, 3);
  EXPECT_EQ(tracks, (std::vector<TrackConfig>{{0, "Ch 1", TrackMode::Mono, true},
                                              {1, "Ch 2", TrackMode::Mono, true},
                                              {2, "Ch 3", TrackMode::Mono, true}}));
  EXPECT_EQ(default_track_list(32, 34).front().name, "Ch 33");
  EXPECT_TRUE(default_track_list(5, 5).empty());
  EXPECT_TRUE(default_track_list(6, 5).empty());
}

// Saves TZ before each test and restores it afterwards, rereading the zone each time so that the C
// time functions see the change; use switches the zone within a test.
class LocalTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // An unset TZ is remembered as nullopt, kept apart from an empty value.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    set_environment("TZ", saved_);
    reread_time_zone();
  }
  static void use(const char* tz) {
    set_environment("TZ", tz);
    reread_time_zone();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalTimeZone, RecordingDateIsTheLocalCalendarDay) {
  // These are POSIX TZ strings: UTC0 is UTC and JST-9 is nine hours ahead, which moves 22:13 UTC
  // into the next calendar day.
  use("UTC0");
  EXPECT_EQ(format_recording_date(0), "19700101");
  EXPECT_EQ(format_recording_date(1700000000), "20231114");  // 22:13 UTC
  use("JST-9");
  EXPECT_EQ(format_recording_date(1700000000), "20231115");
}

TEST_F(LocalTimeZone, LoadDatesTheSessionByTheFirstFile) {
  use("UTC0");
  TempDir dir;
  const auto files = fixture::write_session(dir.path(), card(2, {10, 10}));
  // Converts a time_t to the file clock that last_write_time expects.
  const auto at = [](std::time_t t) {
    return std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(t));
  };
  // The first file gets the later time and the second the epoch, so the expected date can only
  // come from the first file.
  std::filesystem::last_write_time(files[0], at(1700000000));
  std::filesystem::last_write_time(files[1], at(0));
  const auto session = load_session_folders(dir.path(), std::nullopt);
  ASSERT_TRUE(session) << error_of(session);
  EXPECT_EQ(session->recording_date, "20231114");
}

TEST(LoadSessionFolders, OneCard) {
  TempDir dir;
  // Three files of 100, 50 and 7 frames give 157 frames on one card, and 32 channels give 32 mono
  // tracks.
  fixture::write_session(dir.path(), card(32, {100, 50, 7}));
  const auto session = load_session_folders(dir.path(), std::nullopt);
  ASSERT_TRUE(session) << error_of(session);
  EXPECT_EQ(session->sd1_folder, dir.path());
  EXPECT_FALSE(session->sd2_folder);
  EXPECT_EQ(names(session->sd1_files), (std::vector<std::string>{"00000001.WAV", "00000002.WAV", "00000003.WAV"}));
  EXPECT_TRUE(session->sd2_files.empty());
  EXPECT_EQ(session->format.channels, 32);
  EXPECT_EQ(session->format.data_offset, 44u);
  EXPECT_EQ(session->sd1_total_frames, 157u);
  EXPECT_EQ(session->sd2_total_frames, 0u);
  EXPECT_EQ(session->total_channels, 32);
  ASSERT_EQ(session->tracks.size(), 32u);
  EXPECT_EQ(session->tracks.back(), (TrackConfig{31, "Ch 32", TrackMode::Mono, true}));
  // The date depends on when the files were written, so only its eight-character length is
  // checked.
  EXPECT_EQ(session->recording_date.size(), 8u);
  EXPECT_TRUE(session->tags.empty());
  EXPECT_EQ(session->recording_mode, RecordingMode::SingleSd);
  EXPECT_FALSE(session->file_count_mismatch);
}

TEST(LoadSessionFolders, MixedCaseExtensionsLoadInOrder) {
  TempDir dir;
  // Extensions that differ only in case still load in number order, and the files keep their names
  // as written.
  write_named(dir.path(), "00000001.WAV", card(2, {10}));
  write_named(dir.path(), "00000002.wav", card(2, {20}));
  write_named(dir.path(), "00000003.Wav", card(2, {30}));
  const auto session = load_session_folders(dir.path(), std::nullopt);
  ASSERT_TRUE(session) << error_of(session);
  EXPECT_EQ(names(session->sd1_files), (std::vector<std::string>{"00000001.WAV", "00000002.wav", "00000003.Wav"}));
  EXPECT_EQ(session->sd1_total_frames, 60u);
}

TEST(LoadSessionFolders, TwoCards) {
  TempDir dir;
  fixture::write_session(dir / "sd1", card(32, {100, 100}));
  auto second = card(32, {100, 100, 30});
  second.channel_offset = 32;
  fixture::write_session(dir / "sd2", second);
  const auto session = load_session_folders(dir / "sd1", dir / "sd2");
  ASSERT_TRUE(session) << error_of(session);
  EXPECT_EQ(session->sd2_folder, dir / "sd2");
  EXPECT_EQ(session->sd2_files.size(), 3u);
  // The cards may differ in length: SD1 totals 200 frames and SD2 230, each counted separately,
  // while the channels add up to 64.
  EXPECT_EQ(session->sd1_total_frames, 200u);
  EXPECT_EQ(session->sd2_total_frames, 230u);
  EXPECT_EQ(session->total_channels, 64);
  ASSERT_EQ(session->tracks.size(), 64u);
  EXPECT_EQ(session->tracks.back(), (TrackConfig{63, "Ch 64", TrackMode::Mono, true}));
}

TEST(LoadSessionFolders, SessionLog) {
  struct Case {
    std::string name;
    std::optional<fixture::SeLogOptions> sd1_log;
    bool sd2_log;
    bool mismatch;
    std::size_t tags;
    RecordingMode mode;
  };
  // SD1 always holds 11 files and SD2 holds one. A log file count other than 11 sets the mismatch
  // flag, and with a sample rate of 0 the count and mode are still used but no tags result. A
  // short log counts as no log.
  const std::vector<Case> cases = {
      {"no log", std::nullopt, false, false, 0, RecordingMode::SingleSd},
      {"log naming 12 files beside 11", fixture::SeLogOptions{.file_count = 12}, false, true, 0,
       RecordingMode::SingleSd},
      {"log naming 11 files", fixture::SeLogOptions{.file_count = 11, .marker_count = 2, .marker_slots = {5, 9},
                                                    .mode_word = 3},
       false, false, 2, RecordingMode::DualSdCard1},
      {"rate 0 still counts files and mode",
       fixture::SeLogOptions{.sample_rate = 0, .file_count = 3, .marker_count = 1, .marker_slots = {5},
                             .mode_word = 4},
       false, true, 0, RecordingMode::DualSdCard2},
      {"short log is no log", fixture::SeLogOptions{.file_count = 3, .mode_word = 3, .size = 1575}, false, false, 0,
       RecordingMode::SingleSd},
      {"log in SD2 only is ignored", std::nullopt, true, false, 0, RecordingMode::SingleSd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fixture::write_session(dir / "sd1", card(2, std::vector<std::uint64_t>(11, 4)));
    fixture::write_session(dir / "sd2", card(2, {44}));
    if (c.sd1_log) fixture::write_se_log(dir / "sd1", *c.sd1_log);
    if (c.sd2_log) {
      // Reading this SD2 log would add a tag and set DualSdCard2, so the expected SingleSd and
      // zero tags show that it is not read.
      fixture::write_se_log(dir / "sd2", {.file_count = 1, .marker_count = 1, .marker_slots = {48000}, .mode_word = 4});
    }
    const auto session = load_session_folders(dir / "sd1", dir / "sd2");
    ASSERT_TRUE(session) << error_of(session);
    EXPECT_EQ(session->file_count_mismatch, c.mismatch);
    EXPECT_EQ(session->tags.size(), c.tags);
    EXPECT_EQ(session->recording_mode, c.mode);
  }
}

TEST(LoadSessionFolders, Refusals) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& sd1, const std::filesystem::path& sd2)> make;
    bool with_sd2;
    std::function<std::string(const std::filesystem::path& sd1, const std::filesystem::path& sd2)> error;
  };
  // Wraps a fixed message as an error builder that ignores both folder paths.
  const auto text = [](std::string s) { return [s](const auto&, const auto&) { return s; }; };
  // Each case builds folders, loads them and compares the full error text. The first failure in
  // file order is the one reported.
  const std::vector<Case> cases = {
      {"SD1 missing", [](const auto&, const auto&) {}, false,
       text("IO error: " + system_text::missing_folder())},
      {"SD1 without WAV files",
       [](const auto& sd1, const auto&) {
         std::filesystem::create_directories(sd1);
         // A session log on its own does not count as a WAV file.
         fixture::write_se_log(sd1, {});
       },
       false, [](const auto& sd1, const auto&) { return "Validation error: No WAV files found in " + sd1.string(); }},
      {"gap in SD1",
       [](const auto& sd1, const auto&) {
         write_named(sd1, "00000001.WAV");
         write_named(sd1, "00000003.WAV");
       },
       false,
       text("Validation error: Missing file in sequence: expected 00000002.WAV but next file is 00000003.WAV")},
      {"SD1 starting at 2", [](const auto& sd1, const auto&) { write_named(sd1, "00000002.WAV"); }, false,
       text("Validation error: Missing file in sequence: expected 00000001.WAV but next file is 00000002.WAV")},
      {"1, 2, 10 sorted by bytes",
       [](const auto& sd1, const auto&) {
         for (const char* n : {"1.wav", "2.wav", "10.wav"}) write_named(sd1, n);
       },
       false,
       text("Validation error: Missing file in sequence: expected 00000002.WAV but next file is 00000010.WAV")},
      {"stem of 21 nines", [](const auto& sd1, const auto&) { write_named(sd1, std::string(21, '9') + ".wav"); },
       false, text("Validation error: Invalid file name: " + std::string(21, '9'))},
      {"SD1 second file with another rate",
       [](const auto& sd1, const auto&) {
         write_named(sd1, "00000001.WAV");
         auto o = card(2, {10});
         o.sample_rate = 44100;
         write_named(sd1, "00000002.WAV", o);
         // This broken third file is never reported, since the format error on the second file
         // comes first.
         garbage(sd1 / "00000003.WAV");
       },
       false,
       [](const auto& sd1, const auto&) {
         return "WAV format error: File " + (sd1 / "00000002.WAV").string() + " has incompatible format";
       }},
      {"SD1 second file of 32-bit integers after 32-bit floats",
       [](const auto& sd1, const auto&) {
         WavOptions floats = card(2, {10});
         floats.bits = 32;
         // The bit depth is the same but the sample type is float, which the next file must also
         // match.
         floats.float_samples = true;
         write_named(sd1, "00000001.WAV", floats);
         WavOptions integers = floats;
         integers.float_samples = false;
         write_named(sd1, "00000002.WAV", integers);
       },
       false,
       [](const auto& sd1, const auto&) {
         return "WAV format error: File " + (sd1 / "00000002.WAV").string() + " has incompatible format";
       }},
      {"SD1 file with a broken header",
       [](const auto& sd1, const auto&) {
         write_named(sd1, "00000001.WAV");
         garbage(sd1 / "00000002.WAV");
       },
       false, text("WAV format error: Not a RIFF file")},
      {"SD1 first file empty",
       [](const auto& sd1, const auto&) {
         std::filesystem::create_directories(sd1);
         // An empty first file gives an IO error from reading its header, not a format error.
         std::ofstream(sd1 / "00000001.WAV");
       },
       false, text("IO error: failed to fill whole buffer")},
      {"subfolder named like a WAV file",
       [](const auto& sd1, const auto&) { std::filesystem::create_directories(sd1 / "00000001.WAV"); }, false,
       text("IO error: " + system_text::folder_as_file())},
      {"SD2 missing", [](const auto& sd1, const auto&) { write_named(sd1, "00000001.WAV"); }, true,
       text("IO error: " + system_text::missing_folder())},
      {"SD2 without WAV files",
       [](const auto& sd1, const auto& sd2) {
         write_named(sd1, "00000001.WAV");
         // An empty SD2 folder gets its own message naming SD2, worded differently from the SD1
         // message.
         std::filesystem::create_directories(sd2);
       },
       true,
       [](const auto&, const auto& sd2) { return "Validation error: No WAV files found in SD2 folder: " + sd2.string(); }},
      {"gap in SD2",
       [](const auto& sd1, const auto& sd2) {
         write_named(sd1, "00000001.WAV");
         // SD2 is numbered on its own from 1, so a card starting at 2 fails even though SD1 has a
         // file 1.
         write_named(sd2, "00000002.WAV");
       },
       true,
       text("Validation error: Missing file in sequence: expected 00000001.WAV but next file is 00000002.WAV")},
      {"SD2 with one channel fewer",
       [](const auto& sd1, const auto& sd2) {
         write_named(sd1, "00000001.WAV", card(32, {10}));
         // A channel count that differs from SD1 fails on SD2's first file.
         write_named(sd2, "00000001.WAV", card(31, {10}));
         write_named(sd2, "00000002.WAV", card(31, {10}));
       },
       true,
       [](const auto&, const auto& sd2) {
         return "WAV format error: SD2 file " + (sd2 / "00000001.WAV").string() + " has incompatible format with SD1";
       }},
      {"SD2 of 32-bit floats beside SD1 of 32-bit integers",
       [](const auto& sd1, const auto& sd2) {
         WavOptions integers = card(2, {10});
         integers.bits = 32;
         write_named(sd1, "00000001.WAV", integers);
         WavOptions floats = integers;
         floats.float_samples = true;
         // The extensible header form does not hide the difference between float and integer
         // samples.
         floats.extensible = true;
         write_named(sd2, "00000001.WAV", floats);
       },
       true,
       [](const auto&, const auto& sd2) {
         return "WAV format error: SD2 file " + (sd2 / "00000001.WAV").string() + " has incompatible format with SD1";
       }},
      {"SD2 file with a broken header",
       [](const auto& sd1, const auto& sd2) {
         write_named(sd1, "00000001.WAV");
         std::filesystem::create_directories(sd2);
         garbage(sd2 / "00000001.WAV");
       },
       true, text("WAV format error: Not a RIFF file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "sd1", dir / "sd2");
    // Only cases marked with_sd2 pass a second folder; for the others, whatever make leaves in sd2
    // is never looked at.
    const auto session =
        load_session_folders(dir / "sd1", c.with_sd2 ? std::optional<std::filesystem::path>(dir / "sd2") : std::nullopt);
    EXPECT_EQ(error_of(session), c.error(dir / "sd1", dir / "sd2"));
  }
}

TEST(LoadSessionFolders, MessagesShowInvalidNamesLossily) {
  TempDir dir;
  const auto folder = dir.path() / system_text::invalid_name("card");
  std::error_code error;
  // Wine keeps names as UTF-8 on the Unix side, where a lone surrogate has no form.
  if (!std::filesystem::create_directory(folder, error)) GTEST_SKIP() << "no such name on this file system";
  const auto session = load_session_folders(folder, std::nullopt);
  // The invalid part of the folder name appears in the message as replacement bytes.
  EXPECT_EQ(error_of(session), "Validation error: No WAV files found in " + (dir / "card").string() + "\xEF\xBF\xBD");
}

TEST(LocateChannel, AddressesCards) {
  TempDir dir;
  fixture::write_session(dir / "sd1", card(32, {100}));
  fixture::write_session(dir / "sd2", card(32, {100, 20}));
  const auto one = load_session_folders(dir / "sd1", std::nullopt);
  const auto two = load_session_folders(dir / "sd1", dir / "sd2");
  ASSERT_TRUE(one && two);

  struct Case {
    const Session* session;
    std::uint64_t channel;
    std::optional<ChannelLocation> expected;
  };
  // Each expected location holds the card's file list, the channel within that card, that card's
  // total frames and whether it is SD2.
  const ChannelLocation sd1_ch0{one->sd1_files, 0, 100, false};
  const ChannelLocation sd1_ch31{one->sd1_files, 31, 100, false};
  const ChannelLocation sd2_ch0{two->sd2_files, 0, 120, true};
  const ChannelLocation sd2_ch8{two->sd2_files, 8, 120, true};
  const ChannelLocation sd2_ch31{two->sd2_files, 31, 120, true};
  // SD1 holds channels 0 to 31. With two cards, channels 32 to 63 map to SD2 by subtracting 32, so
  // 40 becomes channel 8 there, and SD2 has 100 + 20 = 120 frames. Anything past the last channel
  // is refused, including the largest 64-bit value.
  const std::vector<Case> cases = {
      {&*one, 0, sd1_ch0},   {&*one, 31, sd1_ch31}, {&*one, 32, std::nullopt}, {&*one, ~0ull, std::nullopt},
      {&*two, 31, sd1_ch31}, {&*two, 32, sd2_ch0},  {&*two, 40, sd2_ch8},      {&*two, 63, sd2_ch31},
      {&*two, 64, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    const auto located = locate_channel(*c.session, c.channel);
    if (c.expected) {
      ASSERT_TRUE(located) << located.error().full_text();
      EXPECT_EQ(located->files, c.expected->files);
      EXPECT_EQ(located->channel_in_card, c.expected->channel_in_card);
      EXPECT_EQ(located->total_frames, c.expected->total_frames);
      EXPECT_EQ(located->on_sd2, c.expected->on_sd2);
    } else {
      ASSERT_FALSE(located);
      // The refusal message repeats the requested index in decimal.
      EXPECT_EQ(located.error().full_text(), "Validation error: Channel index " + std::to_string(c.channel) + " out of range");
    }
  }
}

TEST(LocateChannel, SecondCardWithoutFilesIsOutOfRange) {
  Session session;
  session.format.channels = 2;
  // total_channels allows four, yet with no SD2 files channel 2 has no card to map to, so it is
  // refused.
  session.total_channels = 4;
  session.sd1_files = {"/a/00000001.WAV"};
  const auto located = locate_channel(session, 2);
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().full_text(), "Validation error: Channel index 2 out of range");
}

}  // namespace
}  // namespace veldrane
