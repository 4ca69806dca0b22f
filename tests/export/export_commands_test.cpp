/*
 * Tests the export commands at two levels: check_duplicate_names, reveal_in_finder and
 * export_tracks called directly, and the same commands reached by name through invoke_handler with
 * JSON arguments. LoadedSession writes a small recording to disk and installs it into an AppState,
 * so export_tracks has a session to read. RecordingChannel and call() play the caller's side of
 * the command table: one collects progress records, the other waits on a promise for the single
 * answer. Expected errors are compared with what the path guards return, so the commands must pass
 * those errors through unchanged.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/export_commands.h"
#include "commands/runtime.h"
#include "export_test_support.h"
#include "path_guard/path_guard.h"
#include "system_text.h"

namespace veldrane {
namespace {

using export_test::folder_listing;
using export_test::read_file;
using fixture::TempDir;

// The folder holds Kick.wav, Kick_take2.wav, a folder named Tom.wav and a_b.wav. Each case expects
// the names back in input order with duplicates kept, so the answer is filtered, not sorted or
// deduplicated. An empty suffix behaves like none, and "take3" matches nothing.
TEST(CheckDuplicateNames, ReportsTheNamesWhoseFileExists) {
  TempDir dir;
  std::ofstream(dir / "Kick.wav") << "x";
  std::ofstream(dir / "Kick_take2.wav") << "x";
  std::filesystem::create_directory(dir / "Tom.wav");
  std::ofstream(dir / "a_b.wav") << "x";
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> suffix;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"Kick", "Snare"}, std::nullopt, {"Kick"}},
      {{"Kick", "Snare"}, "", {"Kick"}},
      {{"Kick", "Snare"}, "take2", {"Kick"}},
      {{"Snare", "Kick"}, "take3", {}},
      {{"Tom"}, std::nullopt, {"Tom"}},                         // a folder counts as taken
      {{"a/b", "a\\b", "Kick", "a/b"}, std::nullopt, {"a/b", "a\\b", "Kick", "a/b"}},  // named as the export names
      {{}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto found = check_duplicate_names(dir.path().string(), c.names, c.suffix);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(*found, c.expected);
  }
}

// A folder that does not exist is refused with exactly the error guard_output_directory gives for
// it, so that guard runs before any name is looked at.
TEST(CheckDuplicateNames, AMissingFolderIsTheFolderCheckError) {
  TempDir dir;
  const std::string missing = (dir / "missing").string();
  auto found = check_duplicate_names(missing, {"Kick"}, std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), guard_output_directory(missing).error());
}

TEST(RevealInFinder, OpensAFolderOrAFileAndRefusesAnythingElse) {
  TempDir dir;
  std::filesystem::create_directory(dir / "out");
  std::ofstream(dir / "out" / "Kick.wav") << "x";
  std::vector<std::filesystem::path> opened;
  // The recorder replaces the system opener: it keeps each path it is handed and reports success,
  // so the test can see what would have been opened.
  auto record = [&opened](const std::filesystem::path& target) -> VoidResult {
    opened.push_back(target);
    return {};
  };
  // "out/../out" must reach the opener as the resolved folder, so the path is resolved before the
  // call; a file is passed as the file itself, not its folder.
  ASSERT_TRUE(reveal_in_finder((dir / "out" / ".." / "out").string(), record));
  ASSERT_TRUE(reveal_in_finder((dir / "out" / "Kick.wav").string(), record));
  const auto canonical = system_text::resolved(dir.path());
  EXPECT_EQ(opened, (std::vector<std::filesystem::path>{canonical / "out", canonical / "out" / "Kick.wav"}));

  // A path that does not exist is refused with guard_existing_file's error, and the opener is
  // never called for it, as the unchanged count of two shows.
  const std::string missing = (dir / "nothing").string();
  auto refused = reveal_in_finder(missing, record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), guard_existing_file(missing, {}).error());
  EXPECT_EQ(opened.size(), 2u);

  // When the opener itself fails, its error becomes the command's answer with the text unchanged.
  auto failing = [](const std::filesystem::path&) -> VoidResult { return fail(AppError::io("no handler")); };
  auto not_started = reveal_in_finder(dir.path().string(), failing);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().full_text(), "IO error: no handler");
}

// A loaded two-channel, 24-bit session, of 6,000 frames in two files unless told otherwise.
struct LoadedSession {
  TempDir dir;
  AppState state;
  Runtime runtime{2, 2};

  // With the default, files of 4,000 and 2,000 frames give sd1_total_frames of 6,000, the sum the
  // loop below builds.
  explicit LoadedSession(std::vector<std::uint64_t> frames_per_file = {4000, 2000}) {
    fixture::WavOptions options;
    options.frames_per_file = frames_per_file;
    Session session;
    session.sd1_folder = dir / "sd1";
    session.sd1_files = fixture::write_session(session.sd1_folder, options);
    session.format = {44, 0, 48000, 2, 24, 6, kFormatPcm};
    for (const std::uint64_t frames : frames_per_file) session.sd1_total_frames += frames;
    session.total_channels = 2;
    session.tracks = {{0, "Kick", TrackMode::Mono, true}, {1, "Snare", TrackMode::Mono, true}};
    // The session is moved into the state while the lock guard is held, and the guard is released
    // when the constructor ends.
    auto guard = state.lock_session();
    **guard = std::move(session);
    // "out" is the folder the tests export into; it has to exist, because a missing output folder
    // is refused.
    std::filesystem::create_directory(dir / "out");
  }
};

// The second call has no session and a missing folder, yet it gets the folder error, not "No
// session loaded": the output folder is checked before the session.
TEST(ExportTracksCommand, RefusesBeforeTouchingTheSession) {
  AppState state;
  Runtime runtime(1, 1);
  TempDir dir;
  auto no_session = export_tracks(state, runtime, {dir.path().string()}, {});
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error().full_text(), "Validation error: No session loaded");

  const std::string missing = (dir / "missing").string();
  auto no_folder = export_tracks(state, runtime, {missing}, {});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), guard_output_directory(missing).error());
}

TEST(ExportTracksCommand, ExportsTheSessionInTheNamedFormat) {
  LoadedSession loaded;
  struct Case {
    std::optional<std::string> format_text;
    int bits;
  };
  // Each case pairs the format text with the sample width expected in the file. The cases expect
  // matching to ignore case ("FLOAT"), and they expect "int16" to give 24-bit output, like an
  // absent format.
  const Case cases[] = {{std::nullopt, 24}, {"int16", 24}, {"FLOAT", 32}, {"pcm32", 32}};
  for (const auto& c : cases) {
    std::vector<ExportProgress> records;
    // Frames 1,000 to 5,000 give 4,000 frames per track, and the suffix "mix" names the files
    // Kick_mix.wav and Snare_mix.wav.
    ExportTracksArgs args{(loaded.dir / "out").string(), 1000, 5000, "mix", c.format_text};
    auto result = export_tracks(loaded.state, loaded.runtime, args,
                                [&records](const ExportProgress& p) { records.push_back(p); });
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->files, (std::vector<std::string>{"Kick_mix.wav", "Snare_mix.wav"}));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().current_track, "Complete");
    const auto bytes = read_file(loaded.dir / "out" / "Snare_mix.wav");
    // At 24 bits, a mono track of 4,000 frames is 68 + 12,000 = 12,068 bytes; at 32 bits it is 68
    // + 16,000 = 16,068. Byte 34 of a WAV header holds the bits per sample.
    ASSERT_EQ(bytes.size(), 68u + 4000u * c.bits / 8);
    EXPECT_EQ(bytes[34], c.bits) << c.format_text.value_or("absent");
  }
}

// A progress sink that throws, while the workers are far ahead of it, ends the export with an
// answer that says so, and no file is left.
TEST(ExportTracksCommand, ASinkThatThrowsIsAnswered) {
  // Two files of 60,000 frames in blocks of 4,096 give the workers far more blocks than the time
  // it takes to send the first record.
  LoadedSession loaded({60000, 60000});
  auto result = export_tracks(loaded.state, loaded.runtime, {(loaded.dir / "out").string()},
                              [](const ExportProgress&) { throw std::bad_alloc(); }, ExportTuning{4096, 2});
  ASSERT_FALSE(result);
  // At the command level the sink's exception does not escape: it becomes a Validation error that
  // carries the exception's text.
  EXPECT_EQ(result.error().full_text(), "Validation error: Export thread failed: std::bad_alloc");
  EXPECT_TRUE(folder_listing(loaded.dir / "out").empty());
}

// A progress channel that keeps what it is sent.
class RecordingChannel : public ProgressChannel {
 public:
  // Always accepts the record. The lock lets a send arrive while the test is reading records().
  bool send(std::string json_record) noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(json_record));
    return true;
  }
  // Returns a copy taken under the lock, so the caller can compare it even if more sends arrive
  // later.
  std::vector<std::string> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> records_;
};

// Runs a command through invoke_handler as the command table would, then blocks on the promise
// until respond delivers the one answer.
CommandAnswer call(LoadedSession& loaded, const std::string& name, nlohmann::json args,
                   const std::shared_ptr<ProgressChannel>& channel = nullptr) {
  std::promise<CommandAnswer> answer;
  CommandCall command;
  command.name = name;
  command.args = std::move(args);
  // Whatever the arguments name as the channel, this returns the given channel, which is null when
  // none is passed.
  command.resolve_channel = [channel](const nlohmann::json&)
      -> tl::expected<std::shared_ptr<ProgressChannel>, std::string> { return channel; };
  command.respond = [&answer](CommandAnswer a) { answer.set_value(std::move(a)); };
  // invoke_handler must accept the call. The answer may come later, which is why the result is
  // awaited through the future instead of returned.
  EXPECT_TRUE(invoke_handler(loaded.state, loaded.runtime, std::move(command)));
  return answer.get_future().get();
}

TEST(ExportCommandEntries, AnswerThroughTheCommandTable) {
  LoadedSession loaded;
  const std::string out = (loaded.dir / "out").string();
  auto channel = std::make_shared<RecordingChannel>();
  // endFrame 4,096 with no startFrame exports frames 0 to 4,096, and a null outputFormat is taken
  // as no format.
  auto exported = call(loaded, "export_tracks",
                       {{"outputDir", out}, {"endFrame", 4096}, {"outputFormat", nullptr}, {"onProgress", "ch"}},
                       channel);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, "{\"files\":[\"Kick.wav\",\"Snare.wav\"],\"total_files\":2}");
  // One read of 4,096 frames finishes the range, so a single record at 100% comes before
  // "Complete". The bytes are 4,096 frames × 2 mono tracks × 3 bytes = 24,576.
  EXPECT_EQ(channel->records(),
            (std::vector<std::string>{
                "{\"current_track\":\"\",\"track_number\":0,\"total_tracks\":2,\"frames_written\":4096,"
                "\"total_frames\":4096,\"percent\":100.0,\"bytes_written\":24576,\"total_bytes\":24576}",
                "{\"current_track\":\"Complete\",\"track_number\":2,\"total_tracks\":2,\"frames_written\":4096,"
                "\"total_frames\":4096,\"percent\":100.0,\"bytes_written\":24576,\"total_bytes\":24576}"}));

  // A negative startFrame is refused while the arguments are read, before any export, and the
  // message names both the argument and the command.
  auto bad_frame = call(loaded, "export_tracks", {{"outputDir", out}, {"startFrame", -1}, {"onProgress", "ch"}},
                        channel);
  ASSERT_FALSE(bad_frame);
  EXPECT_EQ(bad_frame.error(),
            "invalid args `startFrame` for command `export_tracks`: invalid value: integer `-1`, expected u64");

  // The first export left Kick.wav and Snare.wav in out, so Tom is dropped and the other two come
  // back in the order asked.
  EXPECT_EQ(call(loaded, "check_duplicate_names", {{"outputDir", out}, {"names", {"Snare", "Tom", "Kick"}}}),
            CommandAnswer("[\"Snare\",\"Kick\"]"));
  EXPECT_EQ(call(loaded, "check_duplicate_names", {{"outputDir", out}, {"names", {"Kick"}}, {"fileSuffix", "x"}}),
            CommandAnswer("[]"));

  // The command carries the guard's error as text, so it is compared with full_text().
  auto not_there = call(loaded, "reveal_in_finder", {{"path", out + "/missing"}});
  ASSERT_FALSE(not_there);
  EXPECT_EQ(not_there.error(), guard_existing_file(out + "/missing", {}).error().full_text());
}

}  // namespace
}  // namespace veldrane
