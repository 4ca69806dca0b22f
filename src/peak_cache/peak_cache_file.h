#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/app_error.h"
#include "base/byte_source.h"
#include "peak_cache/peak_cache.h"
#include "session/session.h"

namespace veldrane {

inline constexpr std::uint32_t kPeakCacheFileVersion = 2;
inline constexpr std::uint32_t kPeakCacheMaxLevels = 32;

// Ties cache files to one recording: SipHash-1-3 (zero keys) over the folders, format, frame
// totals and every WAV file's path and current size. Reads file sizes; never fails.
std::uint64_t session_cache_key(const Session& session);

// {cache_dir}/peaks/{key as 16 hex digits}/ch{index, at least 3 digits}.pkcf
std::filesystem::path peak_cache_path(const std::filesystem::path& cache_dir, std::uint64_t key,
                                      std::uint32_t channel_index);

// The cache stored at `path`, or none when there is no usable file for this key and channel
// (missing, foreign, damaged or cut short: the caller rebuilds it). An error only when the file
// exists but cannot be opened or read.
Result<std::optional<PeakCache>> load_peak_cache_file(const std::filesystem::path& path, std::uint64_t key,
                                                      std::uint32_t channel_index);
// The same from a cache file's bytes.
Result<std::optional<PeakCache>> load_peak_cache(ByteSource& source, std::uint64_t key, std::uint32_t channel_index);

// Writes the cache to a temporary file beside `path` and renames it over `path`, so a reader
// never sees a half-written file. Creates missing folders.
VoidResult save_peak_cache_file(const std::filesystem::path& path, const PeakCache& cache);

// Removes the temporaries that saves cut short (a killed process) left in the key folders under
// `cache_dir`, once per process and cache folder, before its first use: each may be as large as
// an hour-long channel's cache. A save still running, here or in another process, holds its
// temporary, which stays. No link below `cache_dir` is followed: what one leads to is not the cache's.
void sweep_peak_cache_dir_once(const std::filesystem::path& cache_dir);

}  // namespace veldrane
