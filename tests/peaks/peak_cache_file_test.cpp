/*
 * Checks the peak cache file format byte for byte and the loader's handling of bad input. Helpers
 * assemble a file by hand: little-endian fields, a 64-byte header, and then one record per level
 * holding frames per point and a point count, followed by that level's min/max float pairs. Saved
 * output is compared against these bytes. Malformed byte vectors go through load_peak_cache from a
 * MemorySource and must load as none, not as an error. Other tests cover cache path naming, the
 * choice of cache folder from the environment, IO failures, a FIFO, and a sweep that must not
 * follow links out of the cache.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>

#include "allocation_probe.h"
#include "peak_cache/cache_dir.h"
#include "peak_cache/peak_cache_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "peak_test_support.h"

namespace veldrane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `width` bytes of value, least significant first; put(out, 0x0102, 2) appends 0x02
// then 0x01.
void put(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// The float's bit pattern is copied rather than converted, so the four IEEE bytes land in the file
// in little-endian order.
void put_float(Bytes& out, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  put(out, bits, 4);
}

// One level record as the test writes it; the point count is set apart from the values so a record
// can claim more points than follow.
struct LevelSpec {
  std::uint32_t frames_per_point;
  std::uint32_t points;  // as written in the record
  // Min/max pairs, so a consistent record holds twice `points` floats.
  std::vector<float> values;
};

// A cache file assembled byte by byte.
Bytes file_bytes(std::uint64_t key, std::uint32_t channel, std::uint32_t rate, std::uint64_t total,
                 const std::vector<LevelSpec>& levels, std::uint32_t version = 2,
                 std::optional<std::uint32_t> level_count = std::nullopt, std::uint8_t reserved = 0) {
  // Magic, version, key, channel, rate and total take 4+4+8+4+4+8 bytes and the level count 4
  // more, 36 in all; the 28 reserved bytes below bring the header to 64.
  Bytes out = {'P', 'K', 'C', 'F'};
  put(out, version, 4);
  put(out, key, 8);
  put(out, channel, 4);
  put(out, rate, 4);
  put(out, total, 8);
  // An explicit level_count lets a file announce a different number of levels than the records
  // that follow.
  put(out, level_count.value_or(static_cast<std::uint32_t>(levels.size())), 4);
  // Reserved bytes default to zero; ToleratedOddities fills them with another byte to show the
  // loader ignores them.
  out.insert(out.end(), 28, reserved);
  for (const auto& level : levels) {
    put(out, level.frames_per_point, 4);
    put(out, level.points, 4);
    for (float v : level.values) put_float(out, v);
  }
  return out;
}

// Parent folders are created first, and trunc makes a shorter write replace the file entirely.
void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, because the stream iterator starts at
  // end.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// 40 frames at 16 frames per point give ceil(40/16) = 3 points at level 0, and every coarser level
// fits them in a single point.
PeakCache sample_cache() {
  PeakCache cache;
  cache.key = 0x0123456789abcdefULL;
  cache.channel_index = 5;
  cache.sample_rate = 48000;
  cache.total_frames = 40;
  cache.levels = empty_peak_levels();
  cache.levels[0].peaks = {-0.5f, 0.25f, -1.0f, 1.0f, 0.0f, 0.125f};
  cache.levels[1].peaks = {-1.0f, 1.0f};
  for (std::size_t i = 2; i < 8; ++i) cache.levels[i].peaks = {-1.0f, 1.0f};
  return cache;
}

class PeakCacheFileTest : public ::testing::Test {
 protected:
  fixture::TempDir dir;
  // Same layout as peak_cache_path: the key as sixteen hex digits, the channel as ch plus three
  // digits.
  std::filesystem::path path = dir / "peaks" / "0123456789abcdef" / "ch005.pkcf";
};

// Keys are zero-padded to sixteen lowercase hex digits; channels are padded to three digits, and a
// wider number such as 1234 is written as is.
TEST(PeakCachePath, KeyFolderAndChannelFileNames) {
  const std::filesystem::path base = "/cache/com.veldrane.app";
  EXPECT_EQ(peak_cache_path(base, 0x123456789abcdefULL, 5), base / "peaks" / "0123456789abcdef" / "ch005.pkcf");
  EXPECT_EQ(peak_cache_path(base, 31, 7), base / "peaks" / "000000000000001f" / "ch007.pkcf");
  EXPECT_EQ(peak_cache_path(base, 0, 45).filename(), "ch045.pkcf");
  EXPECT_EQ(peak_cache_path(base, 0, 1234).filename(), "ch1234.pkcf");
}

TEST(PeakCachePath, WindowsCacheFolderIsUnderLocalApplicationData) {
  if (native_path_syntax() != PathSyntax::Windows) GTEST_SKIP() << "Windows only";
  // Set only to show that Windows ignores it; the folder comes from the local application data
  // folder.
  set_environment("XDG_CACHE_HOME", "C:\\elsewhere");
  auto dir = app_cache_dir();
  set_environment("XDG_CACHE_HOME", std::nullopt);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->filename(), "com.veldrane.app");
  EXPECT_EQ(dir->parent_path().filename(), "Local");
  EXPECT_EQ(dir->parent_path().parent_path().filename(), "AppData");
  // With the test's cache home in place, app_cache_dir answers that home's application folder.
  peaks_test::CacheHome home;
  EXPECT_EQ(app_cache_dir(), home.app_dir());
}

TEST(PeakCachePath, CacheFolderFollowsTheUserCacheSetting) {
  if (native_path_syntax() == PathSyntax::Windows) GTEST_SKIP() << "the environment decides on POSIX systems only";
  peaks_test::CacheHome home;
  auto dir = app_cache_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, home.app_dir());

  // CacheHome has just set this variable, so its value is saved for restoring at the end.
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  const std::string saved = cache_home;
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  // An empty XDG_CACHE_HOME counts as unset, so the folder falls back to HOME/.cache.
  set_environment("XDG_CACHE_HOME", "");
  set_environment("HOME", "/home/someone");
  EXPECT_EQ(*app_cache_dir(), std::filesystem::path("/home/someone/.cache/com.veldrane.app"));
  // With neither variable there is no folder at all, and the result is a validation error.
  set_environment("HOME", std::nullopt);
  auto unknown = app_cache_dir();
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().full_text(), "Validation error: app_cache_dir: unknown path");
  // HOME is put back only if it existed before the test.
  if (old_home) set_environment("HOME", saved_home);
  set_environment("XDG_CACHE_HOME", saved);
}

TEST_F(PeakCacheFileTest, SavedFileHasTheExactLayoutAndLoadsBack) {
  const PeakCache cache = sample_cache();
  ASSERT_TRUE(save_peak_cache_file(path, cache).has_value());
  std::vector<LevelSpec> levels;
  levels.push_back({16, 3, {-0.5f, 0.25f, -1.0f, 1.0f, 0.0f, 0.125f}});
  levels.push_back({64, 1, {-1.0f, 1.0f}});
  // Frames per point grow fourfold per level, from 16 at level 0 up to 262144 at level 7.
  for (std::uint32_t fpp : {256u, 1024u, 4096u, 16384u, 65536u, 262144u}) levels.push_back({fpp, 1, {-1.0f, 1.0f}});
  EXPECT_EQ(read_bytes(path), file_bytes(0x0123456789abcdefULL, 5, 48000, 40, levels));
  // The save must leave exactly one entry in the key folder, so no temporary file remains beside
  // the cache file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1)
      << "no temporary file is left beside the cache file";

  // The outer result carries IO errors; the inner optional is empty when the file is not this key
  // and channel's cache.
  auto loaded = load_peak_cache_file(path, cache.key, 5);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->sample_rate, 48000u);
  EXPECT_EQ((*loaded)->total_frames, 40u);
  ASSERT_EQ((*loaded)->levels.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*loaded)->levels[i].frames_per_point, cache.levels[i].frames_per_point);
    EXPECT_EQ((*loaded)->levels[i].peaks, cache.levels[i].peaks);
  }
}

TEST_F(PeakCacheFileTest, EightEmptyLevelsTakeTheirRecordsOnly) {
  PeakCache cache = sample_cache();
  cache.levels = empty_peak_levels();
  ASSERT_TRUE(save_peak_cache_file(path, cache).has_value());
  // 64 header bytes plus eight level records of 8 bytes each, with no values, gives 128.
  EXPECT_EQ(std::filesystem::file_size(path), 64u + 8u * 8u);
}

TEST_F(PeakCacheFileTest, SaveReplacesAnExistingFileWhole) {
  write_bytes(path, Bytes(5000, 0xAB));
  ASSERT_TRUE(save_peak_cache_file(path, sample_cache()).has_value());
  // 128 bytes of header and records plus 4 × (6 floats at level 0 + 2 floats at each of 7 levels)
  // = 208 bytes; any leftover of the 5000-byte file would change the size.
  EXPECT_EQ(std::filesystem::file_size(path), 64u + 8u * 8u + 4u * (6 + 2 * 7));
}

TEST_F(PeakCacheFileTest, SaveIntoAFolderThatCannotBeCreatedIsAnIoError) {
  // A plain file named peaks blocks the creation of the folder tree.
  write_bytes(dir / "peaks", Bytes{1});
  auto saved = save_peak_cache_file(path, sample_cache());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), AppError::Kind::Io);
}

TEST_F(PeakCacheFileTest, FilesThatAreNotThisChannelsCacheLoadAsNone) {
  const std::vector<LevelSpec> good = {{16, 1, {-0.5f, 0.5f}}};
  const Bytes valid = file_bytes(7, 5, 48000, 16, good);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each case differs from a valid file in one point only; level counts 0 and 33 are rejected,
  // while 32 is accepted in ToleratedOddities.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"three bytes", {'P', 'K', 'C'}},
      {"wrong magic", Bytes{'P', 'K', 'C', 'G'}},
      {"version 1", file_bytes(7, 5, 48000, 16, good, 1)},
      {"other key", file_bytes(8, 5, 48000, 16, good)},
      {"other channel", file_bytes(7, 6, 48000, 16, good)},
      {"level count 0", file_bytes(7, 5, 48000, 16, good, 2, 0)},
      {"level count 33", file_bytes(7, 5, 48000, 16, good, 2, 33)},
  };
  // A missing file is not an error; it loads as none.
  EXPECT_EQ(*load_peak_cache_file(dir / "missing.pkcf", 7, 5), std::nullopt);
  for (const auto& c : cases) {
    MemorySource source{std::span(c.bytes)};
    auto loaded = load_peak_cache(source, 7, 5);
    // Not this channel's cache counts as a successful load with an empty optional, never as an
    // error.
    ASSERT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error().full_text();
    EXPECT_FALSE(loaded->has_value()) << c.name;
  }
  // The unchanged file loads, so each case above fails only because of its one change.
  write_bytes(path, valid);
  EXPECT_TRUE(load_peak_cache_file(path, 7, 5)->has_value());
}

TEST_F(PeakCacheFileTest, DamagedFilesLoadAsNoneWithoutAllocatingBeyondTheirSize) {
  // Offsets of the valid file: header to 64, first record to 72, its four floats to 88, second
  // record to 96, its two floats to 104.
  const std::vector<LevelSpec> good = {{16, 2, {-0.5f, 0.5f, -0.25f, 0.25f}}, {64, 1, {-0.5f, 0.5f}}};
  const Bytes valid = file_bytes(7, 5, 48000, 32, good);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // "level record cut short" stops 4 bytes into the first record; "huge point count" claims about
  // 32 GiB of floats, and "one beyond" claims 3 pairs (24 bytes) where 16 bytes follow.
  std::vector<Case> cases = {
      {"magic and two bytes", Bytes{'P', 'K', 'C', 'F', 2, 0}},
      {"header cut short", Bytes(valid.begin(), valid.begin() + 40)},
      {"level record cut short", Bytes(valid.begin(), valid.begin() + 68)},
      {"values cut short", Bytes(valid.begin(), valid.end() - 3)},
      {"huge point count", file_bytes(7, 5, 48000, 32, {{16, 0xFFFFFFFFu, {-0.5f, 0.5f}}})},
      {"point count one beyond the file", file_bytes(7, 5, 48000, 32, {{16, 3, {-0.5f, 0.5f, -0.25f, 0.25f}}})},
      {"zero frames per point", file_bytes(7, 5, 48000, 32, {{0, 1, {-0.5f, 0.5f}}})},
      {"levels out of order", file_bytes(7, 5, 48000, 32, {{64, 1, {-0.5f, 0.5f}}, {16, 1, {-0.5f, 0.5f}}})},
      {"repeated level", file_bytes(7, 5, 48000, 32, {{16, 1, {-0.5f, 0.5f}}, {16, 1, {-0.5f, 0.5f}}})},
      {"32 levels announced, 2 present", file_bytes(7, 5, 48000, 32, good, 2, 32)},
  };
  for (const auto& c : cases) {
    MemorySource source{std::span(c.bytes)};
    // Recording the largest single allocation per case shows that no buffer is sized from an
    // announced count before it is checked against the data present.
    peaks_test::reset_largest_allocation();
    auto loaded = load_peak_cache(source, 7, 5);
    const std::size_t largest = peaks_test::largest_allocation();
    ASSERT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error().full_text();
    EXPECT_FALSE(loaded->has_value()) << c.name;
    EXPECT_LT(largest, 64 * 1024u) << c.name;
  }
}

TEST_F(PeakCacheFileTest, ToleratedOddities) {
  std::vector<LevelSpec> many;
  // Frames per point 1 through 32 strictly increase, and each level's min carries its index so the
  // last level can be recognised.
  for (std::uint32_t i = 1; i <= 32; ++i) many.push_back({i, 1, {-static_cast<float>(i), 1.0f}});
  Bytes bytes = file_bytes(7, 5, 44100, 999, many, 2, std::nullopt, 0x5A);
  // Bytes after the last level must be ignored.
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  MemorySource source{std::span(bytes)};
  auto loaded = load_peak_cache(source, 7, 5);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value()) << "32 levels, reserved bytes set and trailing bytes are accepted";
  EXPECT_EQ((*loaded)->levels.size(), 32u);
  EXPECT_EQ((*loaded)->levels[31].frames_per_point, 32u);
  EXPECT_EQ((*loaded)->levels[31].peaks, (std::vector<float>{-32.0f, 1.0f}));
  EXPECT_EQ((*loaded)->sample_rate, 44100u);
  EXPECT_EQ((*loaded)->total_frames, 999u);
  EXPECT_EQ((*loaded)->key, 7u);
  EXPECT_EQ((*loaded)->channel_index, 5u);
}

TEST_F(PeakCacheFileTest, UnreadableFileIsAnIoError) {
  write_bytes(path, file_bytes(7, 5, 48000, 16, {{16, 1, {-0.5f, 0.5f}}}));
  // Removing every permission makes opening fail unless the process can read any file, and that
  // case is skipped.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  if (std::ifstream(path).good()) GTEST_SKIP() << "running with rights that read any file";
  auto loaded = load_peak_cache_file(path, 7, 5);
  ASSERT_FALSE(loaded.has_value());
  // The error carries the system's text and its number.
  EXPECT_EQ(loaded.error().full_text(), "IO error: Permission denied (os error 13)");
}

// A FIFO where the cache file should be would make the open wait for a writer forever. FIFOs
// are a POSIX kind of file.
#ifndef _WIN32
TEST_F(PeakCacheFileTest, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
  std::filesystem::create_directories(path.parent_path());
  // The open of a FIFO blocks until a writer comes, so the loader must refuse it by its file type
  // instead.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ::alarm(20);
  // The alarm bounds the wait; if the load blocks, SIGALRM's default action ends the process
  // rather than leaving the run hung.
  auto loaded = load_peak_cache_file(path, 7, 5);
  ::alarm(0);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().full_text(), "IO error: " + path.string() + " is not a regular file");
}
#endif

// A sweep stays in the cache folder. A link there named like a key folder, or in the place of the
// folder of the keys, leads to a folder elsewhere: its files are none of the cache's, whatever
// their names, and stay. The cache's own key folders are still swept.
TEST(PeakCacheSweep, FollowsNoLinkOutOfTheCache) {
  namespace fs = std::filesystem;
  // Both link placements are checked, each in a fresh folder.
  for (const bool keys_folder_is_a_link : {false, true}) {
    SCOPED_TRACE(keys_folder_is_a_link ? "the folder of the keys is a link" : "a key folder is a link");
    const fixture::TempDir dir;
    const fs::path cache = dir / "cache";
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path linked_key = "0123456789abcdef";
    const fs::path own_key = "fedcba9876543210";
    fs::create_directories(elsewhere / linked_key);
    // A file named like a temporary of killed saves, but outside the cache; it must survive the
    // sweep.
    std::ofstream(elsewhere / linked_key / ".veldrane-00c0ffee00c0ffee.part") << "not the cache's";
    std::error_code refused;
    if (keys_folder_is_a_link) {
      fs::create_directories(cache);
      // The error code form is used because some systems refuse directory links, and then the case
      // is skipped.
      fs::create_directory_symlink(elsewhere, cache / "peaks", refused);
    } else {
      fs::create_directories(cache / "peaks" / own_key);
      std::ofstream(cache / "peaks" / own_key / ".veldrane-5eed5eed5eed5eed.part") << "a killed save";
      fs::create_directory_symlink(elsewhere / linked_key, cache / "peaks" / linked_key, refused);
    }
    if (refused) GTEST_SKIP() << "no symbolic link to a folder here: " << refused.message();

    sweep_peak_cache_dir_once(cache);
    EXPECT_TRUE(fs::exists(elsewhere / linked_key / ".veldrane-00c0ffee00c0ffee.part"));
    if (!keys_folder_is_a_link) {
      // The killed save's temporary in the cache's own key folder is removed.
      EXPECT_TRUE(fs::is_empty(cache / "peaks" / own_key));
    }
  }
}

}  // namespace
}  // namespace veldrane
