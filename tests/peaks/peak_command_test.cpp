/*
 * Runs the ensure_peak_cache_for_channel command end to end on a session of two 16-bit channels
 * spread over two WAV files, 42000 frames in all. Each request sends progress records to a
 * RecordingChannel, keeps the cache in the PeakCacheMap behind state.peaks, and saves a file under
 * the test's cache home. The tests check these three results when the cache is built, reused from
 * memory or from its file, rebuilt, refused, or lost to a read failure or a session change. They
 * also cover the sweep of killed saves' temporaries and dispatch through the command table.
 * PeakReloadTest holds a dropped channel's file read at a ReloadGate to show that the peak data
 * stays unlocked while the file is read.
 */
#include <gtest/gtest.h>

#include "system_text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "child_process.h"
#include "commands/peak_commands.h"
#include "peak_cache/peak_cache_file.h"
#include "peak_test_support.h"
#include "platform/temporary_file.h"

namespace veldrane {
namespace {

using peaks_test::progress_json;
using peaks_test::RecordingChannel;

// The 30000 and 12000 frames of the two files.
constexpr std::uint64_t kTotal = 42000;

// 2 channels of 16 bits in two files; progress is counted per 8192 frames.
class PeakCommandTest : public ::testing::Test {
 protected:
  // Each test starts with the session made in its temporary folder and installed in `state`.
  void SetUp() override {
    session = peaks_test::make_session(dir / "SD1", options);
    peaks_test::install_session(state, session);
  }

  // Taking the state as an argument lets tests send requests to a fresh or restarted AppState.
  VoidResult request(AppState& target, std::uint64_t channel, const std::shared_ptr<RecordingChannel>& channel_sink) {
    return ensure_peak_cache_for_channel(target, runtime, channel, channel_sink);
  }

  // Where the command saves a channel's cache: under the test's cache home, keyed by this session.
  std::filesystem::path cache_file(std::uint32_t channel) const {
    return peak_cache_path(home.app_dir(), session_cache_key(session), channel);
  }

  // Records of a fresh build: loading at 0, then computing at each multiple of 8192 below 42000
  // (five of them; 8192/42000×100 ≈ 19.5), then the full count and done, with the last flag false.
  std::vector<std::string> built_records(std::uint32_t channel) const {
    std::vector<std::string> records = {progress_json(channel, "loading", 0, kTotal, "0.0", false)};
    for (std::uint64_t done : {8192, 16384, 24576, 32768, 40960}) {
      records.push_back(progress_json(channel, "computing", done, kTotal,
                                      format_f32(static_cast<float>(done) / static_cast<float>(kTotal) * 100.0f),
                                      false));
    }
    records.push_back(progress_json(channel, "computing", kTotal, kTotal, "100.0", false));
    // The record at the full count comes twice before done, and the expected list must match that
    // exactly.
    records.push_back(progress_json(channel, "computing", kTotal, kTotal, "100.0", false));
    records.push_back(progress_json(channel, "done", kTotal, kTotal, "100.0", false));
    return records;
  }

  // Locks the peak data and looks the channel up in the map; null means the cache is not in
  // memory.
  std::shared_ptr<const PeakCache> in_memory(AppState& target, std::uint64_t channel) {
    auto peaks = target.peaks.lock();
    return (**peaks).peak_caches.find(channel);
  }

  peaks_test::CacheHome home;
  fixture::TempDir dir;
  fixture::WavOptions options{.channels = 2, .bits = 16, .frames_per_file = {30000, 12000}};
  Session session;
  AppState state;
  Runtime runtime{2, 2};
};

TEST_F(PeakCommandTest, FirstRequestBuildsSavesAndKeepsTheCache) {
  auto progress = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(request(state, 1, progress).has_value());
  EXPECT_EQ(progress->records(), built_records(1));

  const auto cache = in_memory(state, 1);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->key, session_cache_key(session));
  EXPECT_EQ(cache->channel_index, 1u);
  EXPECT_EQ(cache->total_frames, kTotal);
  EXPECT_EQ(cache->sample_rate, 48000u);
  ASSERT_EQ(cache->levels.size(), 8u);
  // 42000/16 = 2625 points at level 0, an exact division.
  EXPECT_EQ(cache->levels[0].points(), kTotal / 16);

  // The saved file holds the same level-0 peaks as the cache in memory.
  auto on_disk = load_peak_cache_file(cache_file(1), cache->key, 1);
  ASSERT_TRUE(on_disk.has_value());
  ASSERT_TRUE(on_disk->has_value());
  EXPECT_EQ((*on_disk)->levels[0].peaks, cache->levels[0].peaks);
}

// A cache file of a float recording made when its samples were read as integers lies under the
// key those files had then, the key of the same files described as integer samples. It is never
// taken for the recording's cache: the request builds the cache from the float values.
TEST_F(PeakCommandTest, ACacheOfAFloatRecordingReadAsIntegersIsNotReused) {
  // Same frame counts as the main session, but with 32-bit float samples.
  const fixture::WavOptions floats{.channels = 2, .bits = 32, .float_samples = true, .frames_per_file = {30000, 12000}};
  const Session recording = peaks_test::make_session(dir / "FLOAT", floats);
  Session as_integers = recording;
  // Relabelling the format as integer samples gives the key such a stale file would have been
  // saved under.
  as_integers.format.format_tag = kFormatPcm;
  // Builds channel 1's levels from the float bytes read as integers, the peaks a stale file would
  // hold.
  auto stale_levels = build_peak_cache(as_integers.sd1_files, as_integers.format, 1, kTotal, nullptr, 1);
  ASSERT_TRUE(stale_levels.has_value());
  // Fields in order: levels, key, total frames, channel index, sample rate.
  const PeakCache stale{std::move(*stale_levels), session_cache_key(as_integers), kTotal, 1, 48000};
  ASSERT_TRUE(save_peak_cache_file(peak_cache_path(home.app_dir(), stale.key, 1), stale).has_value());

  peaks_test::install_session(state, recording);
  auto progress = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(request(state, 1, progress).has_value());
  // Full build records show the stale file was never loaded.
  EXPECT_EQ(progress->records(), built_records(1));
  const auto cache = in_memory(state, 1);
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(cache->levels[0].points(), kTotal / 16);
  // lo and hi start at zero, so each expected pair spans zero; the cache's level-0 values must
  // equal these exactly.
  for (std::uint64_t point = 0; point < kTotal / 16; ++point) {
    float lo = 0.0f;
    float hi = 0.0f;
    for (std::uint64_t frame = 16 * point; frame < 16 * point + 16; ++frame) {
      lo = std::min(lo, fixture::float_sample_value(1, frame));
      hi = std::max(hi, fixture::float_sample_value(1, frame));
    }
    ASSERT_EQ(cache->levels[0].peaks[2 * point], lo) << point;
    ASSERT_EQ(cache->levels[0].peaks[2 * point + 1], hi) << point;
  }
}

TEST_F(PeakCommandTest, SecondRequestAnswersFromMemoryWithOneMessage) {
  ASSERT_TRUE(request(state, 0, std::make_shared<RecordingChannel>()).has_value());
  const auto first = in_memory(state, 0);
  auto progress = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(request(state, 0, progress).has_value());
  // A cache already in memory answers with one done record: zero counts and the flag true.
  EXPECT_EQ(progress->records(), std::vector<std::string>{progress_json(0, "done", 0, 0, "100.0", true)});
  // The same shared object, so nothing was rebuilt or reloaded.
  EXPECT_EQ(in_memory(state, 0), first);
}

TEST_F(PeakCommandTest, LaterRunLoadsTheSavedFile) {
  ASSERT_TRUE(request(state, 1, std::make_shared<RecordingChannel>()).has_value());
  AppState restarted;
  // A fresh AppState has an empty map, so the request must go to the saved file.
  peaks_test::install_session(restarted, session);
  auto progress = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(request(restarted, 1, progress).has_value());
  // Loading from the file sends loading and then done with the flag true, and no computing
  // records.
  EXPECT_EQ(progress->records(), (std::vector<std::string>{progress_json(1, "loading", 0, kTotal, "0.0", false),
                                                           progress_json(1, "done", kTotal, kTotal, "100.0", true)}));
  ASSERT_NE(in_memory(restarted, 1), nullptr);
  EXPECT_EQ(in_memory(restarted, 1)->levels[0].peaks, in_memory(state, 1)->levels[0].peaks);
}

TEST_F(PeakCommandTest, DamagedFileIsRebuiltAndReplaced) {
  std::filesystem::create_directories(cache_file(1).parent_path());
  {
    std::ofstream out(cache_file(1), std::ios::binary);
    // Magic, version 2 and a single extra byte: a header cut short.
    out.write("PKCF\x02\x00", 6);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    AppState fresh;
    peaks_test::install_session(fresh, session);
    auto progress = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(request(fresh, 1, progress).has_value());
    const auto records = progress->records();
    ASSERT_FALSE(records.empty());
    // The first attempt rebuilds (flag false) and replaces the file; the second, also on a fresh
    // state, loads that file (flag true).
    EXPECT_EQ(records.back(), progress_json(1, "done", kTotal, kTotal, "100.0", attempt == 1)) << attempt;
  }
}

// A kill while a cache file was saved leaves its temporary in its key folder. The first request
// of a run removes those of every key folder, but never one that a save still running holds, in
// this process or another, nor a name merely like the program's own.
TEST_F(PeakCommandTest, FirstRequestRemovesTheTemporariesOfKilledSaves) {
  namespace fs = std::filesystem;
  // Temporaries of killed saves are named .veldrane-, sixteen hex digits, then .part; the notes
  // name does not match that pattern and must stay.
  const fs::path key_folder = cache_file(0).parent_path();
  const fs::path other_key_folder = home.app_dir() / "peaks" / "0000000000000001";
  fs::create_directories(key_folder);
  fs::create_directories(other_key_folder);
  std::ofstream(key_folder / ".veldrane-00c0ffee00c0ffee.part") << "a killed save";
  std::ofstream(other_key_folder / ".veldrane-5eed5eed5eed5eed.part") << "a killed save of another recording";
  std::ofstream(key_folder / ".veldrane-notes.part") << "not the program's";
  // A child process creates a temporary in the key folder and answers its name, holding it while
  // it runs; the sweep must spare it.
  auto holder = ChildOnPipes::start(VELDRANE_TEMPORARY_HOLDER);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->write(path_display(key_folder) + "\n"));
  const auto held_elsewhere = holder->read_line();
  ASSERT_TRUE(held_elsewhere && !held_elsewhere->starts_with("error")) << held_elsewhere.value_or("no answer");
  // A temporary held by this process must be spared as well.
  auto held_here = create_temporary_beside(key_folder / "ch001.pkcf");
  ASSERT_TRUE(held_here);

  // This first request of the run does the sweep.
  ASSERT_TRUE(request(state, 0, std::make_shared<RecordingChannel>()).has_value());
  // The survivors: the new cache file, the name that only looks like a temporary, and the two held
  // temporaries.
  std::vector<std::string> expected{"ch000.pkcf", ".veldrane-notes.part", *held_elsewhere,
                                    path_display(held_here->path.filename())};
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(key_folder)) listing.push_back(path_display(entry.path().filename()));
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ(listing, expected);
  // The other recording's key folder is swept too.
  EXPECT_TRUE(fs::is_empty(other_key_folder));
  // Closing its input lets the holder release its temporary and exit with status 0.
  holder->close_input();
  EXPECT_EQ(holder->wait(), 0);
}

TEST_F(PeakCommandTest, CardWithoutFramesSavesEightEmptyLevels) {
  fixture::WavOptions empty_card = options;
  empty_card.frames_per_file = {0};
  // Two cards of two channels each; the second card's files have no frames, so channel 3 has a
  // total of 0.
  session = peaks_test::make_session(dir / "A", options, dir / "B", &empty_card);
  peaks_test::install_session(state, session);
  auto progress = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(request(state, 3, progress).has_value());
  EXPECT_EQ(progress->records(), (std::vector<std::string>{progress_json(3, "loading", 0, 0, "0.0", false),
                                                           progress_json(3, "done", 0, 0, "100.0", false)}));
  // Eight empty level records and the 64-byte header: 128 bytes.
  EXPECT_EQ(std::filesystem::file_size(cache_file(3)), 64u + 8u * 8u);
}

TEST_F(PeakCommandTest, FailedSaveIsReportedOnStandardErrorAndTheCacheIsUsed) {
  std::filesystem::create_directories(home.app_dir());
  // A plain file named peaks makes every save fail.
  std::ofstream(home.app_dir() / "peaks") << "not a folder";
  auto progress = std::make_shared<RecordingChannel>();
  ::testing::internal::CaptureStderr();
  const auto result = request(state, 0, progress);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(progress->records(), built_records(0));
  EXPECT_NE(in_memory(state, 0), nullptr);
  // The save failure takes one line on standard error while the built cache is still kept and
  // used.
  const std::string prefix = "peak cache save failed (" + cache_file(0).string() + "): Io(Os { code: ";
  EXPECT_EQ(err.substr(0, prefix.size()), prefix) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// Every refusal must come before any progress record and leave the map unchanged.
TEST_F(PeakCommandTest, RefusalsComeBeforeAnyMessage) {
  AppState empty;
  auto progress = std::make_shared<RecordingChannel>();
  auto no_session = request(empty, 0, progress);
  ASSERT_FALSE(no_session.has_value());
  EXPECT_EQ(no_session.error().full_text(), "Validation error: No session loaded");

  // The session has two channels, so index 2 is out of range.
  auto out_of_range = request(state, 2, progress);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().full_text(), "Validation error: Channel index 2 out of range");

  // Only the environment can hide the cache folder, and only on POSIX systems.
  if (native_path_syntax() == PathSyntax::Posix) {
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    set_environment("XDG_CACHE_HOME", std::nullopt);
    set_environment("HOME", std::nullopt);
    auto no_cache_dir = request(state, 0, progress);
    // HOME is restored before the checks, so a failing assertion does not leave it unset.
    set_environment("HOME", saved_home);
    ASSERT_FALSE(no_cache_dir.has_value());
    EXPECT_EQ(no_cache_dir.error().full_text(), "Validation error: app_cache_dir: unknown path");
  }

  EXPECT_TRUE(progress->records().empty());
  EXPECT_EQ(in_memory(state, 0), nullptr);
}

TEST_F(PeakCommandTest, ReadFailureFailsWithoutDoneAndLeavesTheMapAlone) {
  fixture::WavOptions longer = options;
  // A longer first file gives the build time, so the second file can be removed while computing.
  longer.frames_per_file = {300000, 1000};
  session = peaks_test::make_session(dir / "LONG", longer);
  peaks_test::install_session(state, session);
  auto progress = std::make_shared<RecordingChannel>();
  bool removed = false;
  progress->on_send([&](const std::string& record) {
    if (!removed && record.find("computing") != std::string::npos) {
      // The file is removed at the first computing record, so a later read of it fails.
      removed = std::filesystem::remove(session.sd1_files[1]);
    }
  });
  auto result = request(state, 0, progress);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().full_text(), "IO error: " + system_text::missing());
  for (const auto& record : progress->records()) EXPECT_EQ(record.find("\"done\""), std::string::npos) << record;
  // A failed build keeps nothing in memory and saves no file.
  EXPECT_EQ(in_memory(state, 0), nullptr);
  EXPECT_FALSE(std::filesystem::exists(cache_file(0)));
}

TEST_F(PeakCommandTest, BuildFinishingAfterAnotherSessionWasLoadedStaysOutOfItsMap) {
  const Session other = peaks_test::make_session(dir / "OTHER", options);
  auto progress = std::make_shared<RecordingChannel>();
  bool switched = false;
  progress->on_send([&](const std::string& record) {
    if (!switched && record.find("computing") != std::string::npos) {
      switched = true;
      // A different session installed during the build gets a new map that must not receive this
      // build.
      peaks_test::install_session(state, other);
    }
  });
  ASSERT_TRUE(request(state, 1, progress).has_value());
  EXPECT_EQ(in_memory(state, 1), nullptr);
  // The file is saved under the key of the session the build started for.
  EXPECT_TRUE(std::filesystem::exists(cache_file(1))) << "the build is still saved for its own session";
}

TEST_F(PeakCommandTest, BuildFinishingAfterTheSameRecordingWasReloadedIsKept) {
  auto progress = std::make_shared<RecordingChannel>();
  bool reloaded = false;
  progress->on_send([&](const std::string& record) {
    if (!reloaded && record.find("computing") != std::string::npos) {
      reloaded = true;
      // Reinstalling the same recording keeps the key, so the finished build is placed in the new
      // map.
      peaks_test::install_session(state, session);
    }
  });
  ASSERT_TRUE(request(state, 1, progress).has_value());
  ASSERT_NE(in_memory(state, 1), nullptr);
  EXPECT_EQ(in_memory(state, 1)->key, session_cache_key(session));
}

TEST_F(PeakCommandTest, PoisonedPeakLockIsALockError) {
  // The exception thrown while the lock is held poisons it, and every later lock fails.
  try {
    auto peaks = state.peaks.lock();
    throw std::runtime_error("failure while holding the peak data");
  } catch (const std::runtime_error&) {
  }
  auto progress = std::make_shared<RecordingChannel>();
  auto result = request(state, 0, progress);
  ASSERT_FALSE(result.has_value());
  // The poisoned lock is reported as a validation error before any record is sent.
  EXPECT_EQ(result.error().full_text(), "Validation error: Lock error: poisoned lock: another task failed inside");
  EXPECT_TRUE(progress->records().empty());
}

TEST_F(PeakCommandTest, TaskCommandThroughTheDispatcherAnswersNullOrTheErrorText) {
  auto progress = std::make_shared<RecordingChannel>();
  auto call = [&](nlohmann::json args) {
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    CommandCall c;
    c.name = "ensure_peak_cache_for_channel";
    c.args = std::move(args);
    // The channel id in the arguments is ignored here; every call reports to the same recording
    // channel.
    c.resolve_channel = [&](const nlohmann::json&) -> tl::expected<std::shared_ptr<ProgressChannel>, std::string> {
      return progress;
    };
    // The task answers later through respond; the future's get waits for it.
    c.respond = [answer](CommandAnswer a) { answer->set_value(std::move(a)); };
    EXPECT_TRUE(invoke_handler(state, runtime, std::move(c)));
    return answer->get_future().get();
  };
  // A successful command answers the JSON text null.
  EXPECT_EQ(call({{"channelIndex", 1}, {"onProgress", 7}}), CommandAnswer("null"));
  EXPECT_EQ(progress->records(), built_records(1));
  EXPECT_EQ(call({{"channelIndex", 5}, {"onProgress", 7}}),
            CommandAnswer(tl::unexpected(std::string("Validation error: Channel index 5 out of range"))));
  // Without channelIndex the arguments are rejected with the command's name and the missing key.
  const auto missing = call({{"onProgress", 7}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `channelIndex` for command `ensure_peak_cache_for_channel`: command "
            "ensure_peak_cache_for_channel missing required key channelIndex");
}

TEST(PeakCommandTable, GroupsRegisterTheFiveCommands) {
  std::vector<std::string_view> names;
  std::vector<RunKind> kinds;
  // Names and run kinds are collected in registration order across the three groups.
  for (auto group : {waveform_command_entries, signal_edge_command_entries, peak_command_entries}) {
    for (const auto& entry : group()) {
      names.push_back(entry.name);
      kinds.push_back(entry.run);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"generate_waveform", "generate_waveform_range",
                                                  "generate_all_waveforms", "find_signal_edge",
                                                  "ensure_peak_cache_for_channel"}));
  // Only the peak cache command runs as a task; the other four run synchronously.
  EXPECT_EQ(kinds, (std::vector<RunKind>{RunKind::Sync, RunKind::Sync, RunKind::Sync, RunKind::Sync, RunKind::Task}));
}

// The answers of every query of channel 0, as the front end reads them.
std::vector<std::string> answers_of_channel_0(AppState& state) {
  std::vector<std::string> answers;
  auto waveform = generate_waveform(state, 0, 300);
  auto range = generate_waveform_range(state, 0, 1000, 30000, 200);
  EXPECT_TRUE(waveform.has_value() && range.has_value());
  if (waveform) answers.push_back(to_json(*waveform));
  if (range) answers.push_back(to_json(*range));
  // Edge searches start at frame 20000 with threshold 0.05; a search that finds nothing answers
  // null.
  for (const char* direction : {"forward", "backward", "onset"}) {
    auto edge = find_signal_edge(state, 0, 20000, std::string(direction), 0.05f, std::nullopt);
    EXPECT_TRUE(edge.has_value()) << direction;
    if (edge) answers.push_back(*edge ? std::to_string(**edge) : "null");
  }
  return answers;
}

TEST_F(PeakCommandTest, AChannelDroppedOverTheBudgetAnswersAsBeforeAndComesBackFromItsFile) {
  ASSERT_TRUE(request(state, 0, std::make_shared<RecordingChannel>()).has_value());
  const std::vector<std::string> before = answers_of_channel_0(state);
  EXPECT_NE(before[2], "null") << "the edge search answered from the cache";
  auto held = [&](std::uint64_t channel) { return state.peaks.lock().value()->peak_caches.contains(channel); };
  {
    auto peaks = state.peaks.lock();
    // With only channel 0 held, this is one cache's size; both channels have the same frames and
    // so the same size, making this a budget of one cache.
    const std::uint64_t one_cache = (**peaks).peak_caches.bytes_held();
    (**peaks).peak_caches = PeakCacheMap(one_cache);
  }

  // Choosing another channel drops channel 0; choosing it again loads its file.
  for (std::uint64_t channel : {0, 1}) ASSERT_TRUE(request(state, channel, std::make_shared<RecordingChannel>()));
  ASSERT_FALSE(held(0));
  auto progress = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(request(state, 0, progress).has_value());
  // Channel 0 comes back from its file: loading, then done with the flag true.
  EXPECT_EQ(progress->records(), (std::vector<std::string>{progress_json(0, "loading", 0, kTotal, "0.0", false),
                                                           progress_json(0, "done", kTotal, kTotal, "100.0", true)}));
  // Reloading channel 0 dropped channel 1 to keep the budget.
  EXPECT_FALSE(held(1));

  // A query of a dropped channel answers from the same peaks, loaded again.
  ASSERT_TRUE(request(state, 1, std::make_shared<RecordingChannel>()).has_value());
  ASSERT_FALSE(held(0));
  // Queries of the dropped channel 0 reload it and answer exactly as before.
  EXPECT_EQ(answers_of_channel_0(state), before);
  EXPECT_TRUE(held(0));
  // Channel 1 is in use, so it stays even though both together exceed the budget.
  EXPECT_TRUE(held(1)) << "the channel in use stays";
}

// Stands in for the reading of a dropped channel's file: every reload waits at the gate, having
// said so, until the test opens it; then it reads the file as usual.
class ReloadGate {
 public:
  // Each reload counts its arrival and wakes any waiter, then blocks until open() before reading
  // the file.
  PeakCacheFileLoader loader() {
    return [this](const std::filesystem::path& file, std::uint64_t key, std::uint32_t channel) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
      }
      return load_peak_cache_file(file, key, channel);
    };
  }
  // Blocks until at least `count` reloads have reached the gate.
  void wait_for_reloads(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }
  // Releases every reload waiting now and every later one.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// What a hung query gets before the test calls it a failure; a query that does not wait on
// another's file read answers at once.
constexpr std::chrono::seconds kNoWaitBound{30};

class PeakReloadTest : public PeakCommandTest {
 protected:
  // Channel 0's answers with its cache in memory, then channel 0 dropped from a map of one
  // cache's budget that reloads through the gate; channel 1 is in memory and in use.
  void SetUp() override {
    // Channel 0's answers are taken with its cache in memory, then the map is replaced by one of
    // one cache's budget whose reloads pass through the gate.
    PeakCommandTest::SetUp();
    ASSERT_TRUE(request(state, 0, std::make_shared<RecordingChannel>()).has_value());
    before = answers_of_channel_0(state);
    {
      auto peaks = state.peaks.lock();
      const std::uint64_t one_cache = (**peaks).peak_caches.bytes_held();
      (**peaks).peak_caches = PeakCacheMap(one_cache, gate.loader());
    }
    // Requesting 0 and then 1 drops channel 0, and 1 stays in use.
    for (std::uint64_t channel : {0, 1}) ASSERT_TRUE(request(state, channel, std::make_shared<RecordingChannel>()));
    ASSERT_FALSE(held(0));
  }

  // Opening the gate releases any reload still waiting before the state goes away.
  void TearDown() override { gate.open(); }

  bool held(std::uint64_t channel) { return state.peaks.lock().value()->peak_caches.contains(channel); }

  // Runs `work` beside the reload waiting at the gate; whether it ended without the gate opening.
  template <class Work>
  bool ends_beside_the_reload(Work work) {
    auto running = std::async(std::launch::async, work);
    // Waits up to kNoWaitBound for the work; the gate is opened either way so both the work and
    // the reload can end.
    const bool ended = running.wait_for(kNoWaitBound) == std::future_status::ready;
    gate.open();
    // get rethrows anything the work threw.
    running.get();
    return ended;
  }

  ReloadGate gate;
  std::vector<std::string> before;
};

TEST_F(PeakReloadTest, OtherQueriesAndRequestsGoOnWhileADroppedCacheIsRead) {
  // This query of channel 0 blocks in the gated reload.
  auto reloading = std::async(std::launch::async, [&] { return answers_of_channel_0(state); });
  gate.wait_for_reloads(1);
  // Queries and a request for channel 1 must finish while the reload waits, which shows the peak
  // lock is not held during the read.
  const bool went_on = ends_beside_the_reload([&] {
    EXPECT_TRUE(generate_waveform(state, 1, 300).has_value());
    EXPECT_TRUE(generate_waveform_range(state, 1, 1000, 30000, 200).has_value());
    EXPECT_TRUE(find_signal_edge(state, 1, 20000, std::string("backward"), 0.05f, std::nullopt).has_value());
    EXPECT_TRUE(request(state, 1, std::make_shared<RecordingChannel>()).has_value());
  });
  EXPECT_TRUE(went_on) << "the peak data stayed locked while a dropped cache's file was read";
  // The reload's answers are the same as those taken with the cache in memory.
  EXPECT_EQ(reloading.get(), before);
  EXPECT_TRUE(held(0));
  EXPECT_TRUE(held(1)) << "the channel in use stays";
}

TEST_F(PeakReloadTest, AReloadEndingAfterASessionLoadAnswersItsQueryAndStaysOutOfTheNewMap) {
  // This query blocks in the gated reload of channel 0.
  auto reloading = std::async(std::launch::async, [&] { return generate_waveform(state, 0, 300); });
  gate.wait_for_reloads(1);
  // The same recording loaded again: a new map, where channel 0 must first be asked for.
  const bool loaded = ends_beside_the_reload([&] { peaks_test::install_session(state, session); });
  EXPECT_TRUE(loaded) << "a session load waited for a dropped cache's file to be read";
  const auto answer = reloading.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().full_text();
  // The reload still answers its own query with the same waveform.
  EXPECT_EQ(to_json(*answer), before[0]);
  auto peaks = state.peaks.lock();
  // The new map stays empty; the reload's cache goes only to its query.
  EXPECT_TRUE((**peaks).peak_caches.channels().empty());
  EXPECT_EQ((**peaks).peak_caches.bytes_held(), 0u);
}

// Without a cache folder to save in, every channel viewed is built in memory only; the budget
// still holds, and a channel dropped for it is built again when it is asked for again.
TEST_F(PeakCommandTest, WithAnUnwritableCacheFolderTheCachesInMemoryStayWithinTheBudget) {
  std::filesystem::create_directories(home.app_dir());
  // A plain file named peaks makes every save fail, so caches live only in memory.
  std::ofstream(home.app_dir() / "peaks") << "not a folder";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(request(state, 0, std::make_shared<RecordingChannel>()).has_value());
  std::uint64_t budget = 0;
  {
    auto peaks = state.peaks.lock();
    budget = (**peaks).peak_caches.bytes_held();
    (**peaks).peak_caches = PeakCacheMap(budget);
  }
  for (std::uint64_t channel : {0, 1, 0, 1}) {
    auto progress = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(request(state, channel, progress).has_value());
    // Without a file, a dropped channel is built again with full build records.
    EXPECT_EQ(progress->records(), built_records(static_cast<std::uint32_t>(channel))) << "channel " << channel;
    auto peaks = state.peaks.lock();
    // Only the channel just requested is held.
    EXPECT_EQ((**peaks).peak_caches.channels(), std::vector<std::uint64_t>{channel});
    EXPECT_LE((**peaks).peak_caches.bytes_held(), budget);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Five builds: the first request plus the four in the loop, each with one failed-save line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << "one failed save per build:\n" << err;
}

}  // namespace
}  // namespace veldrane
