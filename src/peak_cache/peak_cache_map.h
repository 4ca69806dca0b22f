#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "peak_cache/peak_cache.h"

namespace veldrane {

// An hour-long channel at 48 kHz takes 110 MiB in memory (220 MiB at 96 kHz), so 512 MiB keeps
// the last four of them ready at once (two at 96 kHz), which a laptop with 8 GB can spare beside
// the web view and an export. A channel over budget comes back from its file in about a tenth of
// a second; the channel in use is kept even when it alone exceeds the budget (a show of many hours).
inline constexpr std::uint64_t kDefaultPeakCacheBudgetBytes = 512ull << 20;

// The peak caches in memory by session-wide channel index, held up to a byte budget: when an
// insertion passes the budget, the least recently used caches are dropped first. Never dropped are
// the channel marked in use, the one just inserted, and a cache that has no file to come back
// from (its save failed). A dropped channel remembers its file: `find` loads it again, so a query
// answers from the same peaks as before the drop. A command that holds a cache's shared pointer
// keeps it alive after a drop; its memory is freed when the last holder lets go.
class PeakCacheMap {
 public:
  PeakCacheMap() = default;
  explicit PeakCacheMap(std::uint64_t budget_bytes) : budget_bytes_(budget_bytes) {}

  // The channel being worked on (the one the timeline shows): kept whatever the budget until
  // another is marked.
  void mark_in_use(std::uint64_t channel);

  // In memory now; a dropped channel is not, until it is ensured or found again.
  bool contains(std::uint64_t channel) const { return entries_.count(channel) != 0; }

  // The channel's cache, counted as a use; a dropped channel is first loaded again from its file
  // (on failure one line goes to standard error and the answer is null, as for a channel never
  // ensured). Null for a channel neither in memory nor dropped.
  std::shared_ptr<const PeakCache> find(std::uint64_t channel);

  // Puts the cache in (replacing the channel's previous one), counted as a use, then drops the
  // least recently used others while the budget is passed. `file` is where the same cache can be
  // loaded from again; without one the cache is never dropped.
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
  std::uint64_t bytes_held_ = 0;
  std::uint64_t use_clock_ = 0;
  std::optional<std::uint64_t> in_use_;
  std::map<std::uint64_t, Entry> entries_;
  std::map<std::uint64_t, Dropped> dropped_;
};

// The memory a cache's peaks take.
std::uint64_t peak_cache_bytes(const PeakCache& cache);

}  // namespace veldrane
