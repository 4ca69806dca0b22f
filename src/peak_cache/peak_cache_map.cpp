#include "peak_cache/peak_cache_map.h"

#include <cstdio>
#include <string>

#include "peak_cache/peak_cache_file.h"
#include "platform/paths.h"

namespace veldrane {

std::uint64_t peak_cache_bytes(const PeakCache& cache) {
  std::uint64_t bytes = sizeof(PeakCache) + cache.levels.capacity() * sizeof(PeakLevel);
  for (const PeakLevel& level : cache.levels) bytes += level.peaks.capacity() * sizeof(float);
  return bytes;
}

void PeakCacheMap::mark_in_use(std::uint64_t channel) {
  in_use_ = channel;
  if (auto found = entries_.find(channel); found != entries_.end()) found->second.last_used = ++use_clock_;
}

std::shared_ptr<const PeakCache> PeakCacheMap::find(std::uint64_t channel) {
  if (auto found = entries_.find(channel); found != entries_.end()) {
    found->second.last_used = ++use_clock_;
    return found->second.cache;
  }
  const auto dropped = dropped_.find(channel);
  if (dropped == dropped_.end()) return nullptr;
  const Dropped from = dropped->second;
  dropped_.erase(dropped);
  auto loaded = load_peak_cache_file(from.file, from.key, from.channel_index);
  if (!loaded || !*loaded) {
    const std::string reason = loaded ? "the file is gone or no longer matches" : loaded.error().full_text();
    const std::string line = "peak cache reload failed (" + path_display(from.file) + "): " + reason + "\n";
    std::fputs(line.c_str(), stderr);
    return nullptr;
  }
  auto cache = std::make_shared<const PeakCache>(std::move(**loaded));
  insert(channel, cache, from.file);
  return cache;
}

void PeakCacheMap::insert(std::uint64_t channel, std::shared_ptr<const PeakCache> cache,
                          std::optional<std::filesystem::path> file) {
  dropped_.erase(channel);
  Entry& entry = entries_[channel];
  bytes_held_ -= entry.bytes;
  entry.bytes = cache ? peak_cache_bytes(*cache) : 0;
  entry.cache = std::move(cache);
  entry.file = std::move(file);
  entry.last_used = ++use_clock_;
  bytes_held_ += entry.bytes;
  drop_over_budget(channel);
}

void PeakCacheMap::drop_over_budget(std::uint64_t just_inserted) {
  while (bytes_held_ > budget_bytes_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Entry& entry = it->second;
      if (it->first == just_inserted || it->first == in_use_ || !entry.file || !entry.cache) continue;
      if (oldest == entries_.end() || entry.last_used < oldest->second.last_used) oldest = it;
    }
    if (oldest == entries_.end()) return;
    const Entry& entry = oldest->second;
    dropped_[oldest->first] = Dropped{*entry.file, entry.cache->key, entry.cache->channel_index};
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
