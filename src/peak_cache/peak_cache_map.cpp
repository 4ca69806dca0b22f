/*
 * Holds shared, immutable peak caches by channel within a byte budget, evicting the least recently
 * used, and remembers the file of each evicted cache so it can be loaded again. A counter,
 * use_clock_, stamps an entry on find, mark_in_use and insert; drop_over_budget evicts the
 * smallest stamp. A reload runs reload_of, then load_dropped_peak_cache outside any lock, then
 * restore. restore accepts the result only while dropped_ still names the same file and key.
 */
#include "peak_cache/peak_cache_map.h"

#include <cstdio>
#include <string>

#include "peak_cache/peak_cache_file.h"
#include "platform/paths.h"

namespace veldrane {

std::uint64_t peak_cache_bytes(const PeakCache& cache) {
  // Capacities rather than sizes are counted, as they are what the vectors hold allocated.
  std::uint64_t bytes = sizeof(PeakCache) + cache.levels.capacity() * sizeof(PeakLevel);
  for (const PeakLevel& level : cache.levels) bytes += level.peaks.capacity() * sizeof(float);
  return bytes;
}

PeakCacheMap::PeakCacheMap() : PeakCacheMap(kDefaultPeakCacheBudgetBytes) {}

// An empty loader falls back to load_peak_cache_file.
PeakCacheMap::PeakCacheMap(std::uint64_t budget_bytes, PeakCacheFileLoader load)
    : budget_bytes_(budget_bytes), load_(load ? std::move(load) : PeakCacheFileLoader(load_peak_cache_file)) {}

void PeakCacheMap::mark_in_use(std::uint64_t channel) {
  // Set even when the channel has no entry yet, so its later insert is protected as well.
  in_use_ = channel;
  if (auto found = entries_.find(channel); found != entries_.end()) found->second.last_used = ++use_clock_;
}

std::shared_ptr<const PeakCache> load_dropped_peak_cache(const PeakCacheReload& reload) {
  auto loaded = reload.load(reload.file, reload.key, reload.channel_index);
  if (!loaded || !*loaded) {
    const std::string reason = loaded ? "the file is gone or no longer matches" : loaded.error().full_text();
    const std::string line = "peak cache reload failed (" + path_display(reload.file) + "): " + reason + "\n";
    std::fputs(line.c_str(), stderr);
    return nullptr;
  }
  return std::make_shared<const PeakCache>(std::move(**loaded));
}

std::shared_ptr<const PeakCache> PeakCacheMap::find(std::uint64_t channel) {
  const auto found = entries_.find(channel);
  if (found == entries_.end()) return nullptr;
  found->second.last_used = ++use_clock_;
  return found->second.cache;
}

std::optional<PeakCacheReload> PeakCacheMap::reload_of(std::uint64_t channel) const {
  const auto dropped = dropped_.find(channel);
  if (dropped == dropped_.end()) return std::nullopt;
  const Dropped& from = dropped->second;
  return PeakCacheReload{from.file, from.key, from.channel_index, load_};
}

std::shared_ptr<const PeakCache> PeakCacheMap::restore(std::uint64_t channel, const PeakCacheReload& reload,
                                                       std::shared_ptr<const PeakCache> loaded) {
  // A cache already in memory wins, for example one that another request inserted while the file
  // was being read.
  if (auto in_memory = find(channel)) return in_memory;
  const auto dropped = dropped_.find(channel);
  // Only the read of the file the channel still waits for may fill it; any other answers its own
  // query alone.
  if (dropped == dropped_.end() || dropped->second.file != reload.file || dropped->second.key != reload.key) {
    return loaded;
  }
  // A failed read forgets the drop, so reload_of returns none from now on and the channel must be
  // built again.
  if (!loaded) {
    dropped_.erase(dropped);
    return nullptr;
  }
  // The same file is kept, so the channel can be dropped and reloaded once more.
  insert(channel, loaded, reload.file);
  return loaded;
}

void PeakCacheMap::insert(std::uint64_t channel, std::shared_ptr<const PeakCache> cache,
                          std::optional<std::filesystem::path> file) {
  dropped_.erase(channel);
  Entry& entry = entries_[channel];
  // Subtracts the replaced entry's bytes, which are 0 for a new entry, before adding the new
  // count.
  bytes_held_ -= entry.bytes;
  entry.bytes = cache ? peak_cache_bytes(*cache) : 0;
  entry.cache = std::move(cache);
  entry.file = std::move(file);
  entry.last_used = ++use_clock_;
  bytes_held_ += entry.bytes;
  drop_over_budget(channel);
}

// Each pass scans every entry for the smallest last_used, skipping the channel just inserted, the
// one in use and null caches. When only those remain it stops, so bytes_held_ can stay above the
// budget.
void PeakCacheMap::drop_over_budget(std::uint64_t just_inserted) {
  while (bytes_held_ > budget_bytes_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Entry& entry = it->second;
      if (it->first == just_inserted || it->first == in_use_ || !entry.cache) continue;
      if (oldest == entries_.end() || entry.last_used < oldest->second.last_used) oldest = it;
    }
    if (oldest == entries_.end()) return;
    const Entry& entry = oldest->second;
    // Key and channel index come from the cache itself, so restore can tell whether a later read
    // belongs to this drop.
    if (entry.file) dropped_[oldest->first] = Dropped{*entry.file, entry.cache->key, entry.cache->channel_index};
    bytes_held_ -= entry.bytes;
    entries_.erase(oldest);
  }
}

std::vector<std::uint64_t> PeakCacheMap::channels() const {
  std::vector<std::uint64_t> list;
  list.reserve(entries_.size());
  for (const auto& [channel, entry] : entries_) list.push_back(channel);
  return list;
}

}  // namespace veldrane
