#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/app_error.h"
#include "peak_cache/peak_cache.h"

namespace veldrane {

// An hour-long channel at 48 kHz takes 110 MiB in memory (220 MiB at 96 kHz), so 512 MiB keeps
// the last four of them ready at once (two at 96 kHz), which a laptop with 8 GB can spare beside
// the web view and an export. A channel over budget comes back from its file in about a tenth of
// a second; the channel in use is kept even when it alone exceeds the budget (a show of many hours).
inline constexpr std::uint64_t kDefaultPeakCacheBudgetBytes = 512ull << 20;

// Reads a cache file back as load_peak_cache_file does.
using PeakCacheFileLoader = std::function<Result<std::optional<PeakCache>>(
    const std::filesystem::path& file, std::uint64_t key, std::uint32_t channel_index)>;

// What a dropped channel needs to come back from its file.
struct PeakCacheReload {
  std::filesystem::path file;
  std::uint64_t key = 0;
  std::uint32_t channel_index = 0;
  PeakCacheFileLoader load;
};

// Reads a dropped channel's file, needing no lock. Null when that fails or the file no longer
// matches, after one line on standard error.
std::shared_ptr<const PeakCache> load_dropped_peak_cache(const PeakCacheReload& reload);

// The peak caches in memory by session-wide channel index, held up to a byte budget: when an
// insertion passes the budget, the least recently used caches are dropped first. Never dropped are
// the channel marked in use and the one just inserted. A dropped channel whose cache was saved
// remembers its file, so a query answers from the same peaks as before the drop: it takes
// `reload_of` the channel, reads it with `load_dropped_peak_cache` without holding whatever guards
// the map, and hands the result to `restore`. A dropped cache without a file (its save failed) is
// gone, and the peak cache command builds it again. A command that holds a cache's shared pointer
// keeps it alive after a drop; its memory is freed when the last holder lets go.
class PeakCacheMap {
 public:
  PeakCacheMap();
  // `load` reads a dropped channel's file back (load_peak_cache_file when empty).
  explicit PeakCacheMap(std::uint64_t budget_bytes, PeakCacheFileLoader load = {});

  // The channel being worked on (the one the timeline shows): kept whatever the budget until
  // another is marked.
  void mark_in_use(std::uint64_t channel);

  // In memory now; a dropped channel is not, until it is ensured or found again.
  bool contains(std::uint64_t channel) const { return entries_.count(channel) != 0; }

  // The channel's cache when it is in memory, counted as a use; else null.
  std::shared_ptr<const PeakCache> find(std::uint64_t channel);

  // How a channel dropped over the budget comes back; none for any other channel.
  std::optional<PeakCacheReload> reload_of(std::uint64_t channel) const;

  // The answer for a query that read `reload` of the channel, giving `loaded` (null when that
  // failed): the channel's cache if another query or request put one in meanwhile, else `loaded`,
  // put in as by `insert` while the channel still waits for that file. A failed read is not tried
  // again; the channel then answers as one never ensured.
  std::shared_ptr<const PeakCache> restore(std::uint64_t channel, const PeakCacheReload& reload,
                                           std::shared_ptr<const PeakCache> loaded);

  // Puts the cache in (replacing the channel's previous one), counted as a use, then drops the
  // least recently used others while the budget is passed. `file` is where the same cache can be
  // loaded from again; without one a dropped cache is gone.
  void insert(std::uint64_t channel, std::shared_ptr<const PeakCache> cache,
              std::optional<std::filesystem::path> file = std::nullopt);

  bool empty() const { return entries_.empty(); }
  // The channels in memory, in increasing order.
  std::vector<std::uint64_t> channels() const;
  std::uint64_t bytes_held() const { return bytes_held_; }
  std::uint64_t budget_bytes() const { return budget_bytes_; }

 private:
  struct Entry {
    std::shared_ptr<const PeakCache> cache;
    std::optional<std::filesystem::path> file;
    std::uint64_t bytes = 0;
    std::uint64_t last_used = 0;
  };
  // What a dropped channel needs to be loaded again and checked.
  struct Dropped {
    std::filesystem::path file;
    std::uint64_t key = 0;
    std::uint32_t channel_index = 0;
  };

  void drop_over_budget(std::uint64_t just_inserted);

  std::uint64_t budget_bytes_ = kDefaultPeakCacheBudgetBytes;
  PeakCacheFileLoader load_;
  std::uint64_t bytes_held_ = 0;
  std::uint64_t use_clock_ = 0;
  std::optional<std::uint64_t> in_use_;
  std::map<std::uint64_t, Entry> entries_;
  std::map<std::uint64_t, Dropped> dropped_;
};

// The memory a cache's peaks take.
std::uint64_t peak_cache_bytes(const PeakCache& cache);

}  // namespace veldrane
