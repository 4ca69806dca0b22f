// An export that replaces files, killed (SIGKILL) at steps of its commit or failing one of its
// renames, in a local folder (ext4 here) with and without hard links and locks, and on exFAT.
// After a kill every track's name holds its old file or its new one, and the next export into the
// folder, under the same faults, leaves every name whole and nothing of the user's under a hidden
// name. A rename that fails leaves the files renamed before it new and the others old, no hidden
// name, and says which files were replaced.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/app_error.h"
#include "child_process.h"
#include "export_test_support.h"
#include "platform/process.h"
#include "platform/temporary_file.h"
#include "session_fixture.h"
#include "test_mounts.h"

namespace veldrane {
namespace {

namespace fs = std::filesystem;
using export_test::folder_listing;
using export_test::read_file;
using fixture::TempDir;
using test_mounts::ExfatMount;

constexpr int kTracks = 16;
// The old files hold frames [0, 1000) of each channel, the new ones [1000, 2000).
constexpr const char* kOldRange = "0 1000";
constexpr const char* kNewRange = "1000 2000";
// The commit takes one step per file, the rename of its new file over its name: 16 steps. The
// kills fall on the first, the last and between.
constexpr long kKillSteps[] = {1, 2, 5, 8, 9, 12, 15, 16};
// The renames made to fail, and how: the first (nothing replaced yet), one part way, the last.
struct FailedRename {
  long step;
  int error;
};
constexpr FailedRename kFailedRenames[] = {{1, ENOSPC}, {3, ENOSPC}, {16, EIO}};

std::string all_channels(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i == 0 ? "" : ",") + std::to_string(i);
  return list;
}

std::string track_file(int channel) { return "Channel " + std::to_string(channel) + ".wav"; }

// The environment of the next program started, for as long as the object lives.
class ScopedEnvironment {
 public:
  void set(const char* name, const std::string& value) {
    names_.push_back(name);
    set_environment(name, value);
  }
  ~ScopedEnvironment() {
    for (const char* name : names_) set_environment(name, std::nullopt);
  }

 private:
  std::vector<const char*> names_;
};

struct Faults {
  bool no_flock = false;
  bool no_link = false;
  long kill_at = 0;  // 0: no kill
  long fail_at = 0;  // 0: no rename fails
  int fail_with = 0;
};

// Runs one export of `channels` in a process of its own, under `faults`; gives its exit code (137
// when the kill came) and what it said.
int run_export(const fs::path& recording, const fs::path& out, const char* range, const std::string& channels,
               const Faults& faults, std::string& said) {
  ScopedEnvironment environment;
  if (faults.no_flock || faults.no_link || faults.kill_at != 0 || faults.fail_at != 0) {
    environment.set("LD_PRELOAD", VELDRANE_COMMIT_FAULT);
    // A sanitizer's runtime would otherwise refuse a library loaded before its own.
    environment.set("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
  }
  if (faults.no_flock) environment.set("VELDRANE_FAULT_NO_FLOCK", "1");
  if (faults.no_link) environment.set("VELDRANE_FAULT_NO_LINK", "1");
  if (faults.kill_at != 0) environment.set("VELDRANE_FAULT_KILL_AT", std::to_string(faults.kill_at));
  if (faults.fail_at != 0) {
    environment.set("VELDRANE_FAULT_FAIL_AT", std::to_string(faults.fail_at));
    environment.set("VELDRANE_FAULT_ERRNO", std::to_string(faults.fail_with));
  }
  auto child = ChildOnPipes::start(VELDRANE_OVERWRITE_EXPORT);
  if (!child) {
    said = "the export could not be started";
    return -1;
  }
  child->write(recording.string() + "\n" + out.string() + "\n" + range + "\n" + channels + "\n");
  child->close_input();
  said = child->read_line().value_or("");
  return child->wait();
}

struct FileSystemCase {
  const char* name;
  bool exfat;     // the output folder on exFAT: no hard links
  Faults faults;  // of every export in the folder
};

void PrintTo(const FileSystemCase& setup, std::ostream* out) { *out << setup.name; }

class CommitFaultTest : public ::testing::TestWithParam<FileSystemCase> {
 protected:
  void SetUp() override {
    fixture::WavOptions options;
    options.channels = kTracks;
    options.bits = 16;
    options.frames_per_file = {2000};
    fixture::write_session(dir_ / "sd1", options);
    // The files each track's name may hold: the old take, or the new one.
    for (const auto& [range, takes] : {std::pair{kOldRange, &old_}, std::pair{kNewRange, &new_}}) {
      const fs::path folder = dir_ / ("takes " + std::string(range));
      fs::create_directory(folder);
      std::string said;
      ASSERT_EQ(run_export(dir_ / "sd1", folder, range, all_channels(kTracks), {}, said), 0) << said;
      for (int i = 0; i < kTracks; ++i) takes->push_back(read_file(folder / track_file(i)));
    }
    ASSERT_NE(old_[0], new_[0]);
  }

  // Mounts the exFAT image where the setup asks for it; false when the machine cannot.
  bool mount_if_asked(const FileSystemCase& setup, std::string& why_not) {
    if (!setup.exfat) return true;
    if (!exfat_.mount(dir_ / "card.img", mount_point(), why_not)) return false;
    on_exfat_ = true;
    return true;
  }

  // The out folder for a trial: fresh, on the file system of the setup, holding the old takes.
  fs::path fresh_output(const std::string& trial) {
    const fs::path out = (on_exfat_ ? mount_point() : dir_.path()) / ("out " + trial);
    fs::create_directory(out);
    for (int i = 0; i < kTracks; ++i) {
      fs::copy_file(dir_ / ("takes " + std::string(kOldRange)) / track_file(i), out / track_file(i));
    }
    return out;
  }

  fs::path mount_point() const { return dir_ / "card"; }

  TempDir dir_;
  std::vector<std::vector<std::uint8_t>> old_, new_;
  ExfatMount exfat_;  // after dir_, so that it is unmounted before dir_ goes
  bool on_exfat_ = false;
};

std::vector<std::string> sorted_track_files() {
  std::vector<std::string> files;
  for (int i = 0; i < kTracks; ++i) files.push_back(track_file(i));
  std::sort(files.begin(), files.end());
  return files;
}

TEST_P(CommitFaultTest, AfterAKillEveryNameHoldsItsOldOrNewFileAndNothingOfTheUsersIsHidden) {
  const FileSystemCase& setup = GetParam();
  std::string why_not;
  if (!mount_if_asked(setup, why_not)) GTEST_SKIP() << "no exFAT file system here: " << why_not;
  const std::vector<std::string> track_files = sorted_track_files();
  {
    SCOPED_TRACE("not killed");
    const fs::path out = fresh_output("whole");
    std::string said;
    ASSERT_EQ(run_export(dir_ / "sd1", out, kNewRange, all_channels(kTracks), setup.faults, said), 0) << said;
    for (int i = 0; i < kTracks; ++i) EXPECT_TRUE(read_file(out / track_file(i)) == new_[i]) << track_file(i);
    EXPECT_EQ(folder_listing(out), track_files);
  }
  int names = 0, whole_after_kill = 0, whole_after_next = 0, hidden_after_next = 0;
  for (const long kill_at : kKillSteps) {
    SCOPED_TRACE("killed before commit step " + std::to_string(kill_at));
    const fs::path out = fresh_output("killed at " + std::to_string(kill_at));
    Faults faults = setup.faults;
    faults.kill_at = kill_at;
    std::string said;
    ASSERT_EQ(run_export(dir_ / "sd1", out, kNewRange, all_channels(kTracks), faults, said), 128 + SIGKILL)
        << "the export was not killed: " << said;
    for (int i = 0; i < kTracks; ++i) {
      const fs::path file = out / track_file(i);
      const auto now = fs::exists(file) ? read_file(file) : std::vector<std::uint8_t>{};
      const bool whole = fs::exists(file) && (now == old_[i] || now == new_[i]);
      EXPECT_TRUE(whole) << track_file(i) << (fs::exists(file) ? " holds neither take" : " is missing");
      names += 1;
      whole_after_kill += whole ? 1 : 0;
    }

    // The next export, under the same faults, writes half of the tracks anew; the other half keep
    // what the kill left.
    ASSERT_EQ(run_export(dir_ / "sd1", out, kNewRange, all_channels(kTracks / 2), setup.faults, said), 0) << said;
    for (int i = 0; i < kTracks; ++i) {
      const fs::path file = out / track_file(i);
      const auto now = fs::exists(file) ? read_file(file) : std::vector<std::uint8_t>{};
      const bool whole = fs::exists(file) && (now == new_[i] || (i >= kTracks / 2 && now == old_[i]));
      EXPECT_TRUE(whole) << track_file(i) << (fs::exists(file) ? " holds the wrong take" : " is missing");
      whole_after_next += whole ? 1 : 0;
    }
    // The killed export's temporaries go with the next export's sweep, which needs locks to tell
    // them from a running export's: without locks they stay. None holds an old take.
    for (const auto& name : folder_listing(out)) {
      if (std::binary_search(track_files.begin(), track_files.end(), name)) continue;
      ++hidden_after_next;
      EXPECT_TRUE(setup.faults.no_flock && kPartPattern.matches(name)) << name << " is left";
      const auto left = read_file(out / name);
      EXPECT_TRUE(std::find(old_.begin(), old_.end(), left) == old_.end()) << name << " holds an old take";
    }
  }
  std::printf("%s: %zu kills, names whole after the kill %d/%d, after the next export %d/%d, hidden names left %d\n",
              setup.name, std::size(kKillSteps), whole_after_kill, names, whole_after_next, names, hidden_after_next);
}

TEST_P(CommitFaultTest, ARenameThatFailsLeavesTheFilesBeforeItNewAndTheOthersOldAndSaysWhich) {
  const FileSystemCase& setup = GetParam();
  std::string why_not;
  if (!mount_if_asked(setup, why_not)) GTEST_SKIP() << "no exFAT file system here: " << why_not;
  const std::vector<std::string> track_files = sorted_track_files();
  int names = 0, right = 0, hidden = 0;
  for (const auto& failed : kFailedRenames) {
    SCOPED_TRACE("rename " + std::to_string(failed.step) + " fails");
    const fs::path out = fresh_output("failed at " + std::to_string(failed.step));
    Faults faults = setup.faults;
    faults.fail_at = failed.step;
    faults.fail_with = failed.error;
    std::string said;
    ASSERT_EQ(run_export(dir_ / "sd1", out, kNewRange, all_channels(kTracks), faults, said), 1) << said;
    const int replaced = static_cast<int>(failed.step) - 1;
    std::string expected = "error Export error: Failed to rename the finished file to " +
                           (out / track_file(replaced)).string() + ": " + AppError::io_os(failed.error).message();
    for (int i = 0; i < replaced; ++i) expected += (i == 0 ? ". Already replaced: " : ", ") + track_file(i);
    if (replaced > 0) expected += "; the other files were not changed";
    EXPECT_EQ(said, expected);
    for (int i = 0; i < kTracks; ++i) {
      const bool as_expected = read_file(out / track_file(i)) == (i < replaced ? new_[i] : old_[i]);
      EXPECT_TRUE(as_expected) << track_file(i) << " should hold its " << (i < replaced ? "new" : "old") << " take";
      names += 1;
      right += as_expected ? 1 : 0;
    }
    const auto listing = folder_listing(out);
    EXPECT_EQ(listing, track_files);
    for (const auto& name : listing) {
      if (!std::binary_search(track_files.begin(), track_files.end(), name)) ++hidden;
    }
  }
  std::printf("%s: %zu failed renames, names as the message says %d/%d, hidden names left %d\n", setup.name,
              std::size(kFailedRenames), right, names, hidden);
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, CommitFaultTest,
    ::testing::Values(FileSystemCase{"Local", false, {}}, FileSystemCase{"LocalWithoutLocks", false, {true, false}},
                      FileSystemCase{"LocalWithoutLinksOrLocks", false, {true, true}},
                      FileSystemCase{"Exfat", true, {}}, FileSystemCase{"ExfatWithoutLocks", true, {true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrane
