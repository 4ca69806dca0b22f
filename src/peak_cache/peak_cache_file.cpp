/*
 * Stores one channel's peak cache as a little-endian binary file, reads it back, derives the
 * session key that names the folder of those files, and sweeps leftover temporaries. The file
 * starts with a 64-byte header: magic, version, key, channel index, sample rate, total frames and
 * level count, with zeros after them. Each level then follows as an 8-byte record of frames per
 * point and point count, then its min/max floats. save_peak_cache_file writes through write_cache
 * into a temporary beside the target and renames it. load_peak_cache checks every field and count
 * against the expected key, the channel and the file's length, and reports no cache instead of an
 * error when they disagree.
 */
#include "peak_cache/peak_cache_file.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "base/hex16.h"
#include "peak_cache/siphash.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "platform/temporary_file.h"
#include "wav/reader/buffered_file.h"

namespace veldrane {

namespace {

// A file that does not start with these four bytes is treated as foreign.
constexpr char kMagic[4] = {'P', 'K', 'C', 'F'};
// The header's fields fill the first 36 bytes and the rest is written as zeros, as the
// static_assert in the loader ties together.
constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kReservedBytes = 28;
constexpr std::size_t kLevelHeaderBytes = 8;
// Read and write buffer sizes passed to BufferedFile::open.
constexpr std::size_t kFileBufferBytes = 8192;

// Assembles the value byte by byte, so the file's byte order does not depend on the host's;
// put_u32 is the inverse.
std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// The low word sits at p and the high word at p + 4.
std::uint64_t get_u64(const std::uint8_t* p) { return get_u32(p) | (std::uint64_t{get_u32(p + 4)} << 32); }

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
  put_u32(p, static_cast<std::uint32_t>(v));
  put_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Floats are stored little-endian; on a big-endian machine each value is byte-swapped.
void swap_if_big_endian(float* values, std::size_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &values[i], 4);
      // Reverses the four bytes, so 0x11223344 becomes 0x44332211.
      bits = (bits >> 24) | ((bits >> 8) & 0xff00) | ((bits << 8) & 0xff0000) | (bits << 24);
      std::memcpy(&values[i], &bits, 4);
    }
  } else {
    (void)values;
    (void)count;
  }
}

// Reads exactly `length` bytes: true when all arrived, false when the file ended first; an error
// when the read itself failed.
Result<bool> read_complete(ByteSource& source, void* data, std::size_t length) {
  // read_up_to may return fewer bytes at the end of the file; comparing the count with `length`
  // tells a short file from a complete read.
  auto got = read_up_to(source, static_cast<std::uint8_t*>(data), length);
  if (!got) return fail(got.error());
  return *got == length;
}

// Each path is followed by a 0xff byte, so the boundary between consecutive paths also enters the
// hash.
void hash_path(SipHasher13& hasher, const std::filesystem::path& path) {
  const std::string text = path_display(path);
  hasher.write(text.data(), text.size());
  hasher.write_u8(0xff);
}

AppError io_from(const std::error_code& ec) { return AppError::io_os(ec); }

// Writes the header, then each level's record and floats in order. A failed write without errno
// becomes EIO. The flush makes a late write error appear here, before the caller renames the
// temporary into place.
VoidResult write_cache(std::FILE* file, const PeakCache& cache) {
  auto write = [&](const void* data, std::size_t length) -> VoidResult {
    if (length != 0 && std::fwrite(data, 1, length, file) != length) return fail(AppError::io_os(errno != 0 ? errno : EIO));
    return {};
  };
  // Zero-initialised, so the reserved bytes 36 to 63 are written as zeros.
  std::uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, kMagic, 4);
  put_u32(header + 4, kPeakCacheFileVersion);
  put_u64(header + 8, cache.key);
  put_u32(header + 16, cache.channel_index);
  put_u32(header + 20, cache.sample_rate);
  put_u64(header + 24, cache.total_frames);
  put_u32(header + 32, static_cast<std::uint32_t>(cache.levels.size()));
  if (auto ok = write(header, sizeof header); !ok) return ok;
  for (const PeakLevel& level : cache.levels) {
    std::uint8_t record[kLevelHeaderBytes];
    put_u32(record, level.frames_per_point);
    put_u32(record + 4, static_cast<std::uint32_t>(level.points()));
    if (auto ok = write(record, sizeof record); !ok) return ok;
    // Only 2 * points() floats are written; points() halves the vector size, so an odd trailing
    // float would not be stored.
    const std::size_t values = 2 * static_cast<std::size_t>(level.points());
    // On a little-endian host the floats in memory already have the file's byte order; otherwise a
    // swapped copy is written and the cache itself stays unchanged.
    if constexpr (std::endian::native == std::endian::little) {
      if (auto ok = write(level.peaks.data(), values * sizeof(float)); !ok) return ok;
    } else {
      std::vector<float> swapped(level.peaks.begin(), level.peaks.begin() + static_cast<std::ptrdiff_t>(values));
      swap_if_big_endian(swapped.data(), swapped.size());
      if (auto ok = write(swapped.data(), values * sizeof(float)); !ok) return ok;
    }
  }
  if (std::fflush(file) != 0) return fail(AppError::io_os(errno != 0 ? errno : EIO));
  return {};
}

}  // namespace

// A change to a folder, the format, a frame total, or any file's path or size gives a different
// key, so old cache files lie in another folder and are not found. Fields go in a fixed order with
// fixed widths. A file whose size cannot be read adds only its path, which is why this never
// fails.
std::uint64_t session_cache_key(const Session& session) {
  SipHasher13 hasher;
  hash_path(hasher, session.sd1_folder);
  if (session.sd2_folder) hash_path(hasher, *session.sd2_folder);
  hasher.write_u32(session.format.sample_rate);
  hasher.write_u16(session.format.channels);
  hasher.write_u16(session.format.bits_per_sample);
  // Float recordings alone add their format tag: caches once built from them by the integer rule
  // are never found again, while every other recording keeps its key and its caches.
  if (sample_encoding(session.format) == SampleEncoding::Float32) hasher.write_u16(kFormatIeeeFloat);
  hasher.write_u64(session.sd1_total_frames);
  hasher.write_u64(session.sd2_total_frames);
  // SD1 files are hashed before SD2 files, each list in its own order.
  for (const auto* files : {&session.sd1_files, &session.sd2_files}) {
    for (const auto& file : *files) {
      hash_path(hasher, file);
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(file, ec);
      if (!ec) hasher.write_u64(size);
    }
  }
  return hasher.finish();
}

std::filesystem::path peak_cache_path(const std::filesystem::path& cache_dir, std::uint64_t key,
                                      std::uint32_t channel_index) {
  std::string name = std::to_string(channel_index);
  // Pads to at least three digits: channel 7 gives ch007.pkcf, while channel 1234 stays
  // ch1234.pkcf.
  if (name.size() < 3) name.insert(0, 3 - name.size(), '0');
  return cache_dir / "peaks" / hex16(key) / ("ch" + name + ".pkcf");
}

Result<std::optional<PeakCache>> load_peak_cache_file(const std::filesystem::path& path, std::uint64_t key,
                                                      std::uint32_t channel_index) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // A missing file, or one whose status cannot be read, means no cache, not an error; the caller
  // then rebuilds.
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  auto file = BufferedFile::open(path, kFileBufferBytes, kFileBufferBytes);
  if (!file) return fail(file.error());
  return load_peak_cache(*file, key, channel_index);
}

Result<std::optional<PeakCache>> load_peak_cache(ByteSource& source, std::uint64_t key, std::uint32_t channel_index) {
  // Every count in the file is checked against the bytes the file really holds, so a damaged or
  // hostile file never makes the loader allocate more than the file's size.
  const auto file_size = source.length();
  // Without a known length the counts cannot be checked, so the file is not used.
  if (!file_size) return std::nullopt;

  std::uint8_t header[kHeaderBytes];
  auto magic = read_complete(source, header, 4);
  if (!magic || !*magic || std::memcmp(header, kMagic, 4) != 0) return std::nullopt;
  auto complete = read_complete(source, header + 4, kHeaderBytes - 4);
  if (!complete) return fail(complete.error());
  if (!*complete) return std::nullopt;
  // Version, key and channel must all match the request; a file of another format, session or
  // channel reads as absent.
  if (get_u32(header + 4) != kPeakCacheFileVersion) return std::nullopt;
  if (get_u64(header + 8) != key) return std::nullopt;
  if (get_u32(header + 16) != channel_index) return std::nullopt;
  const std::uint32_t level_count = get_u32(header + 32);
  // Bounding the count before the resize keeps a damaged value from allocating more than 32
  // levels.
  if (level_count == 0 || level_count > kPeakCacheMaxLevels) return std::nullopt;
  static_assert(kHeaderBytes == 36 + kReservedBytes);

  PeakCache cache;
  cache.key = key;
  cache.channel_index = channel_index;
  cache.sample_rate = get_u32(header + 20);
  cache.total_frames = get_u64(header + 24);
  cache.levels.resize(level_count);
  // Bytes still unread after the header. Each record and value block is subtracted before it is
  // read. Example: a 152-byte file with one level of 10 points leaves 88, then 80 after the
  // record, and the 80 value bytes fit exactly.
  std::uint64_t remaining = *file_size >= kHeaderBytes ? *file_size - kHeaderBytes : 0;
  // Starting at 0 also rejects a first level of 0 frames per point, which queries would divide by.
  std::uint32_t previous_frames_per_point = 0;
  for (PeakLevel& level : cache.levels) {
    std::uint8_t record[kLevelHeaderBytes];
    complete = read_complete(source, record, sizeof record);
    if (!complete) return fail(complete.error());
    if (!*complete || remaining < kLevelHeaderBytes) return std::nullopt;
    remaining -= kLevelHeaderBytes;
    level.frames_per_point = get_u32(record);
    const std::uint64_t points = get_u32(record + 4);
    // Queries and the edge search divide by frames per point and pick levels by its order.
    if (level.frames_per_point <= previous_frames_per_point) return std::nullopt;
    previous_frames_per_point = level.frames_per_point;
    // points is at most 2^32 - 1, so the product fits in 64 bits.
    const std::uint64_t value_bytes = points * 2 * sizeof(float);
    if (value_bytes > remaining) return std::nullopt;
    remaining -= value_bytes;
    level.peaks.resize(2 * points);
    complete = read_complete(source, level.peaks.data(), value_bytes);
    if (!complete) return fail(complete.error());
    if (!*complete) return std::nullopt;
    swap_if_big_endian(level.peaks.data(), level.peaks.size());
  }
  return cache;
}

VoidResult save_peak_cache_file(const std::filesystem::path& path, const PeakCache& cache) {
  std::error_code ec;
  if (path.has_parent_path()) {
    // The key folder is created first, since the temporary is made inside it.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(io_from(ec));
  }
  auto file = ReplacingFile::beside(path);
  if (!file) return fail(file.error());
  if (auto written = write_cache(file->stream(), cache); !written) return written;
  // `path` is replaced only after write_cache has flushed without error; an earlier return leaves
  // it as it was.
  if (auto replaced = file->replace(); !replaced) return fail(replaced.error().error);
  return {};
}

// The static set records each cache_dir already swept. The lock covers only the insert, and the
// folder walk runs unlocked. A second caller for the same folder returns at once, even while the
// first is still sweeping.
void sweep_peak_cache_dir_once(const std::filesystem::path& cache_dir) {
  static auto* mutex = new std::mutex();  // never destroyed: a job may still sweep at exit
  static auto* swept = new std::set<std::filesystem::path>();
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (!swept->insert(cache_dir).second) return;
  }
  // Below the cache folder no link is followed: a folder one leads to is not the cache's, and a
  // file there is no save of this program's, whatever its name.
  auto cache = OpenFolder::open(cache_dir);
  if (!cache) return;
  auto peaks = cache->open_folder("peaks");
  if (!peaks) return;
  auto keys = folder_entries(peaks->path());
  if (!keys) return;
  for (const auto& key : *keys) {
    // Only entries named as 16 hex digits, the form peak_cache_path gives key folders, are
    // visited.
    if (!is_hex16(path_display(key))) continue;
    if (auto folder = peaks->open_folder(key)) folder->remove_dead_temporaries(kPartPattern);
  }
}

}  // namespace veldrane
