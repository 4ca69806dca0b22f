/*
 * Checks how session_info_from condenses a Session into the summary that to_json serialises, and
 * checks the names the two field writers emit. Most tests start from a one-card, two-track session
 * and change single fields. They compare either single members or the whole JSON text. The total
 * length comes from the longer card and is divided by the sample rate to give the duration. The
 * last test loads a real folder with a session log, so the summary reflects files, tags and mode
 * read from disk.
 */
#include <gtest/gtest.h>

#include "session/session.h"
#include "session_fixture.h"
#include "system_text.h"

namespace veldrane {
namespace {

// Two channels of 24-bit audio make a block align of 6 bytes, and 72000 frames at 48000 Hz give
// the 1.5 seconds the JSON expects.
Session two_track_session() {
  Session s;
  s.sd1_folder = "/cards/sd1";
  s.sd1_files = {"/cards/sd1/00000001.WAV", "/cards/sd1/00000002.WAV"};
  s.format.sample_rate = 48000;
  s.format.channels = 2;
  s.format.bits_per_sample = 24;
  s.format.block_align = 6;
  s.sd1_total_frames = 72000;
  s.total_channels = 2;
  s.tracks = default_track_list(0, 2);
  s.recording_date = "20261214";
  return s;
}

TEST(SessionInfo, OneCard) {
  const auto info = session_info_from(two_track_session());
  EXPECT_EQ(info.sd1_folder, "/cards/sd1");
  EXPECT_FALSE(info.sd2_folder);
  EXPECT_EQ(info.sd1_file_count, 2u);
  EXPECT_EQ(info.sd2_file_count, 0u);
  EXPECT_EQ(info.total_frames, 72000u);
  // With no second card, the SD2 folder is written as null and the SD2 file count and frames as
  // zero.
  EXPECT_EQ(to_json(info),
            R"({"sd1_folder":"/cards/sd1","sd2_folder":null,"sd1_file_count":2,"sd2_file_count":0,)"
            R"("total_channels":2,"sample_rate":48000,"bits_per_sample":24,"total_frames":72000,)"
            R"("duration_seconds":1.5,"tracks":[{"index":0,"name":"Ch 1","mode":"Mono","enabled":true},)"
            R"({"index":1,"name":"Ch 2","mode":"Mono","enabled":true}],"recording_date":"20261214","tags":[],)"
            R"("recording_mode":"SingleSd","file_count_mismatch":false,"sd1_total_frames":72000,"sd2_total_frames":0})");
}

TEST(SessionInfo, LongerSecondCardSetsTheLength) {
  auto s = two_track_session();
  s.sd2_folder = "/cards/sd2";
  s.sd2_files = {"/cards/sd2/00000001.WAV", "/cards/sd2/00000002.WAV", "/cards/sd2/00000003.WAV"};
  // SD2 holds 96000 frames against SD1's 72000, so total_frames takes the larger and the duration
  // becomes 96000 / 48000 = 2.0.
  s.sd2_total_frames = 96000;
  s.total_channels = 4;
  s.tracks = default_track_list(0, 4);
  // The quotes in this name must come out escaped in the JSON.
  s.tracks[0].name = "Kick \"In\"";
  s.tracks[0].mode = TrackMode::StereoLeft;
  s.tracks[1].mode = TrackMode::StereoRight;
  s.tracks[3].enabled = false;
  s.tags = {{48000, 1.0}, {72000, 1.5}};
  s.recording_mode = RecordingMode::DualSdCard1;
  s.file_count_mismatch = true;
  EXPECT_EQ(to_json(session_info_from(s)),
            R"({"sd1_folder":"/cards/sd1","sd2_folder":"/cards/sd2","sd1_file_count":2,"sd2_file_count":3,)"
            R"("total_channels":4,"sample_rate":48000,"bits_per_sample":24,"total_frames":96000,)"
            R"("duration_seconds":2.0,"tracks":[{"index":0,"name":"Kick \"In\"","mode":"StereoLeft","enabled":true},)"
            R"({"index":1,"name":"Ch 2","mode":"StereoRight","enabled":true},)"
            R"({"index":2,"name":"Ch 3","mode":"Mono","enabled":true},)"
            R"({"index":3,"name":"Ch 4","mode":"Mono","enabled":false}],"recording_date":"20261214",)"
            R"("tags":[{"sample_position":48000,"time_seconds":1.0},{"sample_position":72000,"time_seconds":1.5}],)"
            R"("recording_mode":"DualSdCard1","file_count_mismatch":true,"sd1_total_frames":72000,)"
            R"("sd2_total_frames":96000})");
}

TEST(SessionInfo, DurationEdgeCases) {
  auto s = two_track_session();
  // A rate of 0 must give a duration of 0 rather than a division by zero.
  s.format.sample_rate = 0;
  EXPECT_EQ(session_info_from(s).duration_seconds, 0.0);
  s.format.sample_rate = 44100;
  s.sd1_total_frames = 1;
  EXPECT_EQ(session_info_from(s).duration_seconds, 1.0 / 44100.0);
}

TEST(SessionInfo, FolderTextIsLossy) {
  auto s = two_track_session();
  // Folder names that are not valid text are converted with replacement bytes instead of failing.
  s.sd1_folder = system_text::invalid_name("/cards/sd");
  s.sd2_folder = system_text::invalid_name("/cards/");
  const auto info = session_info_from(s);
  EXPECT_EQ(info.sd1_folder, "/cards/sd\xEF\xBF\xBD");
  EXPECT_EQ(info.sd2_folder, "/cards/\xEF\xBF\xBD");
}

TEST(SessionInfo, RecordingModeNames) {
  JsonWriter out;
  out.begin_object();
  write_recording_mode_field(out, RecordingMode::DualSdCard2);
  write_track_mode_field(out, TrackMode::StereoRight);
  out.end_object();
  EXPECT_EQ(out.str(), R"({"recording_mode":"DualSdCard2","mode":"StereoRight"})");
}

TEST(SessionInfo, LoadedSessionDescribesItself) {
  fixture::TempDir dir;
  fixture::WavOptions o;
  o.channels = 4;
  o.sample_rate = 44100;
  o.bits = 16;
  o.frames_per_file = {44100, 22050};
  fixture::write_session(dir.path(), o);
  // The log's file count of 2 matches the two WAV files, so no mismatch is flagged, and its one
  // marker at 22050 reads as 0.5 seconds at 44100 Hz.
  fixture::write_se_log(dir.path(), {.sample_rate = 44100, .file_count = 2, .marker_count = 1,
                                     .marker_slots = {22050}, .mode_word = 4});
  auto session = load_session_folders(dir.path(), std::nullopt);
  ASSERT_TRUE(session);
  // A track renamed after loading shows up in the summary, which is built from the session as it
  // stands.
  session->tracks[2].name = "Vocal";
  const auto info = session_info_from(*session);
  EXPECT_EQ(info.sd1_folder, dir.path().string());
  EXPECT_EQ(info.total_channels, 4);
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.bits_per_sample, 16);
  // 44100 + 22050 frames make 66150, which is 1.5 seconds at 44100 Hz.
  EXPECT_EQ(info.total_frames, 66150u);
  EXPECT_EQ(info.duration_seconds, 1.5);
  EXPECT_EQ(info.tracks[2].name, "Vocal");
  EXPECT_EQ(info.tags, (std::vector<Tag>{{22050, 0.5}}));
  EXPECT_EQ(info.recording_mode, RecordingMode::DualSdCard2);
  EXPECT_FALSE(info.file_count_mismatch);
}

}  // namespace
}  // namespace veldrane
