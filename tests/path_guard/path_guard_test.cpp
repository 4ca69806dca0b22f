/*
 * Tests the path guard, which checks paths given as text and turns them into resolved paths or
 * validation errors. The character and system-folder checks and the written-parent split are given
 * each path syntax explicitly, so they run on any platform. The guards for existing directories,
 * existing files and output files run against real folders, files and links made in a temporary
 * directory. Each case compares one string: "ok" or the resolved path on success, or the error's
 * full text. Cases that depend on POSIX or on Windows paths skip on the other platform.
 */
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "path_guard/path_guard.h"
#include "platform/paths.h"
#include "session_fixture.h"

namespace veldrane {
namespace {

using fixture::TempDir;

// Turns a result into one string, so that every case states a success and a failure in the same
// form.
std::string outcome(const VoidResult& r) { return r ? "ok" : r.error().full_text(); }
// A resolved path is printed with path_display, so the expected text of a success is that path as
// shown to the user.
std::string outcome(const Result<std::filesystem::path>& r) { return r ? path_display(*r) : r.error().full_text(); }

// The guards return fully resolved paths, so expected paths are built from the resolved temp
// folder rather than the path as created. Resolution failure gives an empty path.
std::filesystem::path real(const std::filesystem::path& p) { return resolve_path(p).value_or(std::filesystem::path()); }

// Creates or truncates the file; its "{}" content only makes it exist.
void touch(const std::filesystem::path& p) { std::ofstream(p) << "{}"; }

// Paths that hold only whitespace, including the Unicode spaces, count as empty. Whitespace at the
// ends, a tab inside a name and a no-break space are kept. A null byte is reported ahead of a
// control character even when the control character comes first, as in "/tmp/\x01\0". C1 controls
// U+0080 to U+009F are refused in their UTF-8 form, while U+00A0 just above them passes. Strings
// holding "\0" are built with an explicit length so the byte is not cut off.
TEST(CheckPathChars, Characters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Validation error: Empty path"},
      {"   ", "Validation error: Empty path"},
      {"\t\r\n\v\f", "Validation error: Empty path"},
      {"\xE3\x80\x80\xC2\xA0\xC2\x85", "Validation error: Empty path"},  // ideographic, no-break, next-line
      {" /tmp/x", "ok"},
      {"/tmp/x ", "ok"},
      {"/tmp/a\tb", "ok"},
      {"/tmp/\xC2\xA0", "ok"},
      {"/tmp/\xEC\x84\xB8\xEC\x85\x98", "ok"},
      {std::string("/tmp/a\0b", 8), "Validation error: Path contains null byte"},
      {std::string("\0", 1), "Validation error: Path contains null byte"},
      {std::string("/tmp/\x01\0", 7), "Validation error: Path contains null byte"},
      {"/tmp/a\x01", "Validation error: Path contains control character"},
      {"/tmp/a\nb", "Validation error: Path contains control character"},
      {"/tmp/a\x1F", "Validation error: Path contains control character"},
      {"/tmp/a\x7F", "Validation error: Path contains control character"},
      {"/tmp/a\xC2\x85" "b", "Validation error: Path contains control character"},
      {"/tmp/a\xC2\x80", "Validation error: Path contains control character"},
      {"/tmp/a\xC2\x9F", "Validation error: Path contains control character"},
  };
  for (const auto& [text, expected] : cases) {
    // PrintToString shows the escaped bytes of the failing case.
    EXPECT_EQ(outcome(check_path_chars(text)), expected) << testing::PrintToString(text);
  }
}

// Windows system folders are matched in any letter case, through the "\\?\" prefix and with either
// separator, and the error names the folder in its canonical spelling. A match must cover whole
// components: "C:\Windows2" and "C:\ProgramDataBackup" pass. Only drive C is checked, and a UNC
// share passes.
TEST(CheckSystemDirectory, WindowsFoldersInAnyLetterCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Windows", "C:\\Windows"},
      {"\\\\?\\C:\\Windows\\System32", "C:\\Windows"},
      {"C:\\Windows/System32", "C:\\Windows"},
      {"C:\\Program Files\\App", "C:\\Program Files"},
      {"\\\\?\\C:\\Program Files (x86)\\Tool", "C:\\Program Files (x86)"},
      {"C:\\ProgramData", "C:\\ProgramData"},
      {"c:\\windows\\system32", "C:\\Windows"},
      {"\\\\?\\C:\\windows", "C:\\Windows"},
      {"C:\\PROGRAM FILES (X86)", "C:\\Program Files (x86)"},
      {"C:\\Windows2", ""},
      {"C:\\ProgramDataBackup", ""},
      {"D:\\Windows", ""},
      {"\\\\?\\UNC\\server\\share\\Windows", ""},
      {"\\\\?\\D:\\Music", ""},
  };
  for (const auto& [path, folder] : cases) {
    // An empty folder in a case means the path is accepted.
    EXPECT_EQ(outcome(check_system_directory_in(path, PathSyntax::Windows)),
              folder.empty() ? "ok" : "Validation error: Access to system directory " + folder + " is forbidden")
        << path;
  }
}

// POSIX system folders are matched by exact letter case and whole components, so "/USR" and
// "/usrlocal" pass. "/" is refused only as itself, not through "/home" or "/tmp". Everything under
// "/run" is refused except "/run/media" and what lies below it; "/run/mediaX" is still refused as
// "/run".
TEST(CheckSystemDirectory, PosixFoldersExactly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr", "/usr"},     {"/usr/lib/x", "/usr"}, {"/etc", "/etc"},    {"/lib64/a", "/lib64"}, {"/proc/1", "/proc"},
      {"/usrlocal", ""},    {"/library", ""},       {"/home/user/usr", ""}, {"/tmp/etc", ""}, {"/USR", ""},
      {"/Etc/x", ""},
      // The root folder itself, and the runtime folders of the system and its services.
      {"/", "/"},           {"/run", "/run"},       {"/run/user/1000", "/run"}, {"/runner", ""},  {"/home", ""},
      {"/tmp", ""},
      // Removable media mounted under /run stay reachable; only that folder is let through.
      {"/run/media", ""},   {"/run/media/user/SD1/5C7D56C5", ""}, {"/run/mediaX", "/run"}, {"/run/udev", "/run"},
  };
  for (const auto& [path, folder] : cases) {
    EXPECT_EQ(outcome(check_system_directory_in(path, PathSyntax::Posix)),
              folder.empty() ? "ok" : "Validation error: Access to system directory " + folder + " is forbidden")
        << path;
  }
}

TEST(CheckSystemDirectory, ThisSystemsFolders) {
  // The list for the running platform must not be empty, and its first folder must be refused
  // under its own name.
  const auto& folders = system_directories(native_path_syntax());
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(outcome(check_system_directory(path_from_utf8(folders.front()))),
            "Validation error: Access to system directory " + folders.front() + " is forbidden");
}

// parent_as_written splits text only, touching no file system. A trailing separator and a "."
// component are dropped before the parent is taken, while a doubled separator stays, so
// "/a//b/./c.json/" gives "/a//b". A bare name gives "", and a root with nothing above gives
// nullopt. POSIX treats a backslash as part of a name. On Windows a drive-relative "C:p.json"
// gives "C:", and a UNC share root keeps its trailing separator.
TEST(ParentAsWritten, BothSyntaxes) {
  struct Case {
    PathSyntax syntax;
    std::string text;
    std::optional<std::string> parent;
  };
  const auto posix = PathSyntax::Posix;
  const auto windows = PathSyntax::Windows;
  const std::vector<Case> cases = {
      {posix, "/a/b/c.json", "/a/b"},
      {posix, "/a//b/./c.json/", "/a//b"},
      {posix, "/c.json", "/"},
      {posix, "c.json", ""},
      {posix, "./c.json", "."},
      {posix, "/", std::nullopt},
      {posix, "a\\b.json", ""},
      {windows, "C:\\Users\\me\\p.json", "C:\\Users\\me"},
      {windows, "C:/Users/me/p.json", "C:/Users/me"},
      {windows, "C:\\p.json", "C:\\"},
      {windows, "C:p.json", "C:"},
      {windows, "C:\\", std::nullopt},
      {windows, "\\p.json", "\\"},
      {windows, "\\\\server\\share\\p.json", "\\\\server\\share\\"},
      {windows, "\\\\server\\share\\", std::nullopt},
      {windows, "\\\\?\\C:\\Users\\p.json", "\\\\?\\C:\\Users"},
      {windows, "\\\\?\\C:\\p.json", "\\\\?\\C:\\"},
      {windows, "\\\\?\\UNC\\server\\share\\dir\\p.json", "\\\\?\\UNC\\server\\share\\dir"},
      {windows, "\\\\?\\UNC\\server\\share\\p.json", "\\\\?\\UNC\\server\\share\\"},
      {windows, "a\\b.json", "a"},
      {windows, "p.json", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_as_written(c.text, c.syntax), c.parent) << c.text;
  }
}

// Runs both directory guards on one set of paths. The temp folder holds a session folder, a file,
// a link into the folder, a link to /etc and a dangling link.
TEST(GuardDirectory, ResolvesAndRefuses) {
  if (native_path_syntax() == PathSyntax::Windows) GTEST_SKIP() << "POSIX paths, links and system folders";
  TempDir dir;
  const auto root = real(dir.path());
  std::filesystem::create_directories(dir / "sessions/5C7D56C5");
  touch(dir / "file.json");
  std::filesystem::create_directory_symlink(dir / "sessions", dir / "link");
  // The system-folder check applies to the resolved target, so this link inside the temp folder is
  // still refused as /etc.
  std::filesystem::create_directory_symlink("/etc", dir / "to-etc");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");

  struct Case {
    std::string text;
    std::string existing;  // guard_existing_directory's outcome
    std::string output;    // guard_output_directory's outcome, when it differs
  };
  const std::string base = dir.path().string();
  // Dot and ".." components and links resolve to the real folder. A leading space is not trimmed,
  // so that path does not exist. A dangling link fails like a missing path, and a file used as a
  // middle component fails with "Not a directory". Errors quote the path as written, while results
  // and kind errors use the resolved root. Only a file given as the folder makes the two guards'
  // messages differ.
  const std::vector<Case> cases = {
      {base + "/sessions/5C7D56C5", (root / "sessions/5C7D56C5").string(), ""},
      {base + "/sessions/./5C7D56C5/../5C7D56C5/", (root / "sessions/5C7D56C5").string(), ""},
      {base + "/link/5C7D56C5", (root / "sessions/5C7D56C5").string(), ""},
      {" " + base, "Validation error: Cannot resolve path ' " + base + "': No such file or directory (os error 2)", ""},
      {base + "/missing", "Validation error: Cannot resolve path '" + base + "/missing': No such file or directory (os error 2)", ""},
      {base + "/dangling", "Validation error: Cannot resolve path '" + base + "/dangling': No such file or directory (os error 2)", ""},
      {base + "/file.json/x", "Validation error: Cannot resolve path '" + base + "/file.json/x': Not a directory (os error 20)", ""},
      {base + "/file.json", "Validation error: Path is not a directory: " + (root / "file.json").string(),
       "Validation error: Output path is not a directory: " + (root / "file.json").string()},
      {"/usr/share", "Validation error: Access to system directory /usr is forbidden", ""},
      {base + "/to-etc", "Validation error: Access to system directory /etc is forbidden", ""},
      {"  ", "Validation error: Empty path", ""},
      {base + "\x01", "Validation error: Path contains control character", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(guard_existing_directory(c.text)), c.existing) << c.text;
    // An empty output field means the output guard must give the same outcome as the
    // existing-directory guard.
    EXPECT_EQ(outcome(guard_output_directory(c.text)), c.output.empty() ? c.existing : c.output) << c.text;
  }
}

// Existing-file guard on POSIX. The extension is the last one, compared in any letter case, and
// ".json" alone has none. A link is followed and the result is its target. An empty allowed list
// takes any extension, or none.
TEST(GuardExistingFile, KindAndExtension) {
  if (native_path_syntax() == PathSyntax::Windows) GTEST_SKIP() << "POSIX paths, links and system folders";
  TempDir dir;
  const auto root = real(dir.path());
  // "odd.\xFF" is not valid UTF-8; its error shows that byte as the replacement character U+FFFD.
  for (const char* name : {"Preset.JSON", "preset.txt", "preset", ".json", "a.tar.json", "names.CSV", "odd.\xFF"}) {
    touch(dir / name);
  }
  std::filesystem::create_symlink(dir / "a.tar.json", dir / "link.txt");
  std::filesystem::create_directory(dir / "folder.json");

  const std::vector<std::string> json = {"json"};
  struct Case {
    std::string name;
    std::vector<std::string> allowed;
    std::string expected;  // "=" + name: accepted as that file of the folder
  };
  const std::vector<Case> cases = {
      {"Preset.JSON", json, "=Preset.JSON"},
      {"a.tar.json", json, "=a.tar.json"},
      {"link.txt", json, "=a.tar.json"},
      {"names.CSV", {"csv"}, "=names.CSV"},
      {"names.CSV", {"json", "csv"}, "=names.CSV"},
      {"preset.txt", {}, "=preset.txt"},
      {"preset", {}, "=preset"},
      {"preset.txt", json, "Validation error: File extension not allowed for " + (root / "preset.txt").string()},
      {"preset", json, "Validation error: File extension not allowed for " + (root / "preset").string()},
      {".json", json, "Validation error: File extension not allowed for " + (root / ".json").string()},
      {"odd.\xFF", json, "Validation error: File extension not allowed for " + root.string() + "/odd.\xEF\xBF\xBD"},
      {"folder.json", json, "Validation error: Path is not a file: " + (root / "folder.json").string()},
      {"missing.json", json,
       "Validation error: Cannot resolve path '" + (dir / "missing.json").string() +
           "': No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // A leading "=" expands to the resolved temp folder joined with the rest of the name.
    const std::string expected = c.expected[0] == '=' ? (root / c.expected.substr(1)).string() : c.expected;
    EXPECT_EQ(outcome(guard_existing_file((dir / c.name).string(), c.allowed)), expected) << c.name;
  }
  // The system-folder check refuses /etc/passwd even with any extension allowed.
  EXPECT_EQ(outcome(guard_existing_file("/etc/passwd", {})),
            "Validation error: Access to system directory /etc is forbidden");
  EXPECT_EQ(outcome(guard_existing_file("", json)), "Validation error: Empty path");
}

// Output-file guard on POSIX. The parent must exist and resolve, but the file need not.
// Normalisation drops "." components, doubled separators and a trailing separator, and the result
// is the resolved parent plus the name as written. A missing parent is quoted as written after
// dropping "." and the name. A name of "..", one that is not UTF-8 or one holding a backslash is
// refused. A null byte is refused before anything else.
TEST(GuardOutputFile, ParentAndName) {
  if (native_path_syntax() == PathSyntax::Windows) GTEST_SKIP() << "POSIX paths, links and system folders";
  TempDir dir;
  const auto root = real(dir.path());
  std::filesystem::create_directories(dir / "presets");
  touch(dir / "plain.txt");
  std::filesystem::create_directory_symlink(dir / "presets", dir / "link");
  const std::string base = dir.path().string();
  const std::vector<std::string> json = {"json"};

  struct Case {
    std::string text;
    std::vector<std::string> allowed;
    std::string expected;
  };
  // Successes are expected under the resolved presets folder, since the guard resolves the parent.
  const std::string presets = (root / "presets").string();
  const std::vector<Case> cases = {
      {base + "/presets/live.json", json, presets + "/live.json"},
      {base + "/presets/Live.JSON", json, presets + "/Live.JSON"},
      {base + "/link/live.json", json, presets + "/live.json"},
      {base + "/presets/./live.json/", json, presets + "/live.json"},
      {base + "//presets//live.json", json, presets + "/live.json"},
      {base + "/presets/notes", {}, presets + "/notes"},
      {"preset.json", json, "Validation error: Path has no parent directory"},
      {"/", json, "Validation error: Path has no parent directory"},
      {".", json, "Validation error: Path has no parent directory"},
      {base + "/nowhere/live.json", json,
       "Validation error: Cannot resolve parent directory '" + base +
           "/nowhere': No such file or directory (os error 2)"},
      {base + "/nowhere/./live.json", json,
       "Validation error: Cannot resolve parent directory '" + base +
           "/nowhere': No such file or directory (os error 2)"},
      {base + "/plain.txt/live.json", json,
       "Validation error: Parent is not a directory: " + (root / "plain.txt").string()},
      {"/etc/live.json", json, "Validation error: Access to system directory /etc is forbidden"},
      {base + "/presets/..", json, "Validation error: Path has no file name"},
      {base + "/presets/\xFF.json", json, "Validation error: File name is not valid UTF-8"},
      {base + "/presets/a\\b.json", json, "Validation error: File name must not contain path separators"},
      {base + "/presets/live.txt", json, "Validation error: File extension not allowed for " + presets + "/live.txt"},
      {base + "/presets/.json", json, "Validation error: File extension not allowed for " + presets + "/.json"},
      {base + std::string("/presets/a\0.json", 16), json, "Validation error: Path contains null byte"},
  };
  for (const auto& c : cases) {
    // PrintToString keeps the case holding "\0" readable when it fails.
    EXPECT_EQ(outcome(guard_output_file(c.text, c.allowed)), c.expected) << testing::PrintToString(c.text);
  }
}

// Windows: the extended-length form, either separator, drive letters and the system folders in any
// letter case.
TEST(GuardWindows, ExtendedFormSeparatorsAndSystemFolders) {
  // On Windows a resolved path comes back in extended-length form with the on-disk letter case of
  // each existing component, while a new output file keeps its name as written.
  if (native_path_syntax() != PathSyntax::Windows) GTEST_SKIP() << "Windows only";
  TempDir dir;
  std::filesystem::create_directories(dir / "Sessions" / "5C7D56C5");
  touch(dir / "Preset.JSON");
  const std::string base = path_display(dir.path());
  const std::string canonical = path_display(real(dir.path()));
  // Every expectation below is built on this prefix, so a canonical path without it stops the test
  // here.
  ASSERT_EQ(canonical.rfind("\\\\?\\", 0), 0u) << canonical;

  // Lowercase input resolves to the "Sessions\5C7D56C5" spelling on disk.
  EXPECT_EQ(outcome(guard_existing_directory(base + "\\sessions\\5c7d56c5")),
            canonical + "\\Sessions\\5C7D56C5");
  EXPECT_EQ(outcome(guard_existing_directory(base + "/Sessions/./5C7D56C5/../5C7D56C5")),
            canonical + "\\Sessions\\5C7D56C5");
  EXPECT_EQ(outcome(guard_existing_directory(base + "\\Preset.JSON")),
            "Validation error: Path is not a directory: " + canonical + "\\Preset.JSON");
  // "preset.json" finds the file "Preset.JSON" and returns its stored name.
  EXPECT_EQ(outcome(guard_existing_file(base + "\\preset.json", {"json"})), canonical + "\\Preset.JSON");
  EXPECT_EQ(outcome(guard_output_file(base + "\\Sessions\\p.json", {"json"})), canonical + "\\Sessions\\p.json");
  EXPECT_EQ(outcome(guard_output_file(base + "/Sessions/p.json", {"json"})), canonical + "\\Sessions\\p.json");
  EXPECT_EQ(outcome(guard_output_file("p.json", {"json"})), "Validation error: Path has no parent directory");
  EXPECT_EQ(outcome(guard_output_file("C:\\", {"json"})), "Validation error: Path has no parent directory");

  // Each spelling and prefix of the Windows folder is refused under the one canonical name.
  for (const char* system : {"C:\\Windows\\System32", "c:\\windows\\system32", "C:/WINDOWS", "\\\\?\\C:\\windows"}) {
    EXPECT_EQ(outcome(guard_existing_directory(system)), "Validation error: Access to system directory C:\\Windows is forbidden")
        << system;
  }
  EXPECT_EQ(outcome(guard_output_file("c:\\windows\\p.json", {"json"})),
            "Validation error: Access to system directory C:\\Windows is forbidden");
}

// Nothing that would lead out of one name into another folder, a drive or a stream; characters
// a file system merely refuses ("*" on Windows) are left to the file's creation to report.
TEST(FileNameCharacter, NoSeparatorNulOrOnWindowsColon) {
  // Separators and NUL are refused everywhere and a colon only on Windows; '*' and a lead byte
  // such as 0xC3 pass, since only the file's creation reports them.
  const bool windows = native_path_syntax() == PathSyntax::Windows;
  const std::pair<char, bool> cases[] = {
      {'/', false}, {'\\', false}, {'\0', false}, {':', !windows}, {'.', true}, {' ', true},
      {'a', true},  {'0', true},   {'~', true},   {'*', true},       {'\xC3', true},
  };
  // The char is printed as a number, so NUL and high bytes are readable in a failure.
  for (const auto& [c, allowed] : cases) EXPECT_EQ(is_file_name_character(c), allowed) << static_cast<int>(c);
}

// Beyond the classic 260-character limit, through the extended-length form.
TEST(GuardWindows, LongPaths) {
  if (native_path_syntax() != PathSyntax::Windows) GTEST_SKIP() << "Windows only";
  TempDir dir;
  // Each step adds a separator and 40 'd's, 41 characters. From a 30-character root, seven steps
  // reach 317, past 300.
  std::filesystem::path deep = real(dir.path());
  while (deep.native().size() < 300) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  // Dropping the four characters of the prefix gives the plain form, which is longer than the
  // classic limit.
  const std::string plain = path_display(deep).substr(4);  // without "\\?\"
  ASSERT_GT(plain.size(), 260u);
  // A plain long path is accepted and comes back in extended-length form.
  EXPECT_EQ(outcome(guard_existing_directory(plain)), path_display(deep));
  EXPECT_EQ(outcome(guard_output_file(plain + "\\p.json", {"json"})), path_display(deep) + "\\p.json");
}

}  // namespace
}  // namespace veldrane
