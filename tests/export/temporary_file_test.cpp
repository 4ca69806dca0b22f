// Held temporary files: a sweep removes the leftovers of dead processes and never a file that a
// live process, this one or another, holds; a folder opened once.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "export_test_support.h"
#include "platform/paths.h"
#include "platform/temporary_file.h"
#include "session_fixture.h"
#include "system_text.h"

namespace veldrane {
namespace {

namespace fs = std::filesystem;
using export_test::folder_listing;
using fixture::TempDir;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A holder process with a temporary in `folder`; gives the file's name.
std::string start_holder(ChildOnPipes& holder, const fs::path& folder) {
  EXPECT_TRUE(holder.write(path_display(folder) + "\n"));
  const auto name = holder.read_line();
  EXPECT_TRUE(name && !name->starts_with("error")) << name.value_or("no answer");
  return name.value_or("");
}

// The program's temporaries have one form: prefix, 16 lower-case hexadecimal digits, suffix.
// Names merely alike may be the user's, and are not matched.
TEST(TemporaryPattern, MatchesOnlyPrefixSixteenHexDigitsSuffix) {
  const TemporaryPattern update{".veldrane.update-", ""};
  const std::string letters_240(240, 'a');
  struct Case {
    const TemporaryPattern* pattern;
    std::string name;
    bool matches;
  };
  const std::vector<Case> cases{
      {&kPartPattern, ".veldrane-0123456789abcdef.part", true},
      {&update, ".veldrane.update-0123456789abcdef", true},
      {&kPartPattern, ".veldrane-foo.part", false},
      {&kPartPattern, ".veldrane-" + letters_240 + ".part", false},
      {&kPartPattern, ".veldrane-Ab3.part", false},
      {&kPartPattern, ".veldrane-.part", false},
      {&kPartPattern, ".veldrane-0123456789abcde.part", false},    // 15 digits
      {&kPartPattern, ".veldrane-0123456789abcdef0.part", false},  // 17 digits
      {&kPartPattern, ".veldrane-0123456789ABCDEF.part", false},   // the generator writes lower case
      {&kPartPattern, ".VELDRANE-0123456789abcdef.PART", false},
      {&kPartPattern, ".veldrane-0123456789abcdeg.part", false},
      {&kPartPattern, ".veldrane-0123456789abcdef.part.wav", false},
      {&kPartPattern, "veldrane-0123456789abcdef.part", false},
      {&kPartPattern, ".veldrane-0123456789abcdef.replaced", false},
      {&kPartPattern, ".veldrane-../456789abcdef.part", false},
      {&kPartPattern, "Kick.wav", false},
      {&update, ".veldrane.update-notes", false},
      {&update, ".veldrane.update-0123456789abcdef.bak", false},
      {&update, ".veldrane.update-", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pattern->matches(c.name), c.matches) << c.name;

  // Every name the program makes is of that form.
  TempDir dir;
  for (const auto* pattern : {&kPartPattern, &update}) {
    auto made = create_temporary_beside(dir / "Kick.wav", *pattern);
    ASSERT_TRUE(made) << made.error().full_text();
    EXPECT_TRUE(pattern->matches(path_display(made->path.filename()))) << made->path;
  }
}

// The leftovers of dead processes go; what a live process holds, in this process or another,
// stays, and so does everything the pattern does not name.
TEST(TemporarySweep, RemovesOnlyWhatNoLiveProcessHolds) {
  TempDir dir;
  auto live = ChildOnPipes::start(VELDRANE_TEMPORARY_HOLDER);
  auto killed = ChildOnPipes::start(VELDRANE_TEMPORARY_HOLDER);
  auto ended = ChildOnPipes::start(VELDRANE_TEMPORARY_HOLDER);
  ASSERT_TRUE(live && killed && ended);
  const std::string held_elsewhere = start_holder(*live, dir.path());
  const std::string killed_name = start_holder(*killed, dir.path());
  const std::string ended_name = start_holder(*ended, dir.path());
  killed->kill();
  killed->wait();
  ended->close_input();
  EXPECT_EQ(ended->wait(), 0);
  auto held_here = create_temporary_beside(dir / "Snare.wav");
  ASSERT_TRUE(held_here);
  const std::string held_here_name = path_display(held_here->path.filename());
  // Never held: the leftover of a program that wrote its temporaries without holding them.
  std::ofstream(dir / ".veldrane-00c0ffee00c0ffee.part") << "old leftover";
  std::ofstream(dir / "Kick.wav") << "take";
  std::ofstream(dir / ".veldrane-00c0ffee00c0ffee.part.wav") << "a name of the user's";
  std::ofstream(dir / ".veldrane-00c0ffee00c0ffee.replaced") << "a replaced take";
  fs::create_directory(dir / ".veldrane-0000000000000001.part");
  // Names of the user's that look like the program's own.
  const std::string long_name = ".veldrane-" + std::string(240, 'a') + ".part";
  std::ofstream(dir / ".veldrane-foo.part") << "notes";
  std::ofstream(dir / long_name) << "a long name";

  auto folder = OpenFolder::open(dir.path());
  ASSERT_TRUE(folder) << folder.error().full_text();
  EXPECT_EQ(folder->remove_dead_temporaries(kPartPattern), 3u);
  std::vector<std::string> expected{held_elsewhere,
                                    held_here_name,
                                    "Kick.wav",
                                    ".veldrane-00c0ffee00c0ffee.part.wav",
                                    ".veldrane-00c0ffee00c0ffee.replaced",
                                    ".veldrane-0000000000000001.part",
                                    ".veldrane-foo.part",
                                    long_name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_listing(dir.path()), expected) << "removed: " << killed_name << ", " << ended_name;
  // Read as the program reads, sharing the file with its writer on every system.
  EXPECT_EQ(read_whole_file(dir / held_elsewhere).value_or(""), "samples");

  // Once its holder has ended, the file is a leftover like any other.
  live->close_input();
  EXPECT_EQ(live->wait(), 0);
  held_here->stream.reset();
  ASSERT_TRUE(held_here->hold.keep());  // finished, as just before its move
  held_here->hold = TemporaryHold();
  EXPECT_EQ(folder->remove_dead_temporaries(kPartPattern), 2u);
}

// POSIX: a link in the folder's place, planted after it was opened, leads nothing elsewhere.
TEST(OpenFolder, WritesWhereItWasOpened) {
  if (system_text::on_windows()) GTEST_SKIP() << "an open folder cannot be renamed on Windows";
  TempDir dir;
  fs::create_directory(dir / "install");
  fs::create_directory(dir / "elsewhere");
  auto folder = OpenFolder::open(dir / "install");
  ASSERT_TRUE(folder);
  fs::rename(dir / "install", dir / "moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "install");

  auto temporary = folder->create_temporary({".app.update-", ""});
  ASSERT_TRUE(temporary) << temporary.error().full_text();
  std::fputs("new", temporary->stream.get());
  temporary->stream.reset();
  ASSERT_TRUE(folder->move(temporary->path.filename(), "app"));
  ASSERT_TRUE(folder->flush());
  EXPECT_EQ(contents(dir / "moved" / "app"), "new");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  ASSERT_TRUE(folder->remove("app"));
  EXPECT_TRUE(fs::is_empty(dir / "moved"));
}

// A file written through a temporary takes its name only when moved there; until then, and when
// dropped or when the move fails, the file it replaces stays as it was and no temporary is left.
TEST(ReplacingFile, TakesItsNameOnlyWhenMovedAndLeavesNothingOtherwise) {
  struct Case {
    const char* what;
    bool in_folder;
    bool move;
    bool name_is_a_folder;  // the move cannot replace it
    std::string expected;   // the final name's content afterwards; empty when it is the folder
  };
  const Case cases[] = {
      {"beside, moved", false, true, false, "new take"},
      {"in an open folder, moved", true, true, false, "new take"},
      {"beside, dropped before the move", false, false, false, "old take"},
      {"in an open folder, dropped", true, false, false, "old take"},
      {"beside, the move refused", false, true, true, ""},
      {"in an open folder, the move refused", true, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir / "Kick.wav";
    if (c.name_is_a_folder) {
      fs::create_directories(target / "inside");
    } else {
      std::ofstream(target) << "old take";
    }
    auto folder = OpenFolder::open(dir.path());
    ASSERT_TRUE(folder);
    {
      auto file = c.in_folder ? ReplacingFile::in_folder(*folder, kPartPattern, "Kick.wav") : ReplacingFile::beside(target);
      ASSERT_TRUE(file) << file.error().full_text();
      std::fputs("new take", file->stream());
      ASSERT_TRUE(file->close());
      EXPECT_EQ(folder_listing(dir.path()).size(), 2u);
      if (c.move) {
        const auto moved = file->move_to_name();
        EXPECT_EQ(moved.has_value(), !c.name_is_a_folder);
        if (!moved) {
          EXPECT_EQ(moved.error().step, ReplaceFailure::Step::Move);
        }
      }
    }
    EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"Kick.wav"});
    if (c.name_is_a_folder) {
      EXPECT_TRUE(fs::is_directory(target));
    } else {
      EXPECT_EQ(contents(target), c.expected);
    }
  }
}

#ifndef _WIN32
// The options an executable's replacement needs: its permission bits, its bytes on disk.
TEST(ReplacingFile, TakesTheModeAndFlushesAsAsked) {
  TempDir dir;
  auto file = ReplacingFile::beside(dir / "tool");
  ASSERT_TRUE(file);
  std::fputs("#!/bin/sh\n", file->stream());
  ASSERT_TRUE(file->replace({0750, true}));
  EXPECT_EQ(contents(dir / "tool"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(dir / "tool").permissions(), static_cast<fs::perms>(0750));
}
#endif

}  // namespace
}  // namespace veldrane
