#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peak_cache/peak_cache_file.h"
#include "peak_cache/peak_cache_map.h"
#include "session_fixture.h"

namespace veldrane {
namespace {

constexpr std::uint64_t kKey = 0x5eed;

// A small cache whose values tell its channel apart; every one takes the same memory.
std::shared_ptr<const PeakCache> small_cache(std::uint64_t channel) {
  auto cache = std::make_shared<PeakCache>();
  cache->levels = empty_peak_levels();
  cache->levels[0].peaks.assign(64, static_cast<float>(channel) / 100.0f);
  cache->levels[1].peaks.assign(16, -static_cast<float>(channel) / 100.0f);
  cache->key = kKey;
  cache->total_frames = 512;
  cache->channel_index = static_cast<std::uint32_t>(channel);
  cache->sample_rate = 48000;
  return cache;
}

bool same_peaks(const PeakCache& a, const PeakCache& b) {
  if (a.levels.size() != b.levels.size() || a.channel_index != b.channel_index) return false;
  for (std::size_t i = 0; i < a.levels.size(); ++i) {
    if (a.levels[i].peaks != b.levels[i].peaks || a.levels[i].frames_per_point != b.levels[i].frames_per_point) {
      return false;
    }
  }
  return true;
}

// What a query does: the cache in memory, or a dropped one read back and handed to the map.
std::shared_ptr<const PeakCache> query(PeakCacheMap& map, std::uint64_t channel) {
  if (auto cache = map.find(channel)) return cache;
  const auto reload = map.reload_of(channel);
  if (!reload) return nullptr;
  return map.restore(channel, *reload, load_dropped_peak_cache(*reload));
}

class PeakCacheMapTest : public ::testing::Test {
 protected:
  std::filesystem::path file_of(std::uint64_t channel) {
    const auto path = peak_cache_path(dir_.path(), kKey, static_cast<std::uint32_t>(channel));
    if (!std::filesystem::exists(path)) {
      EXPECT_TRUE(save_peak_cache_file(path, *small_cache(channel)).has_value());
    }
    return path;
  }

  // What the peak cache command does: mark the channel, and put its cache in unless it is there.
  void ensure(PeakCacheMap& map, std::uint64_t channel, bool saved = true) {
    map.mark_in_use(channel);
    if (!map.contains(channel)) {
      map.insert(channel, small_cache(channel), saved ? std::optional(file_of(channel)) : std::nullopt);
    }
  }

  // Runs steps such as "e0 q1 u2 m3 i4": e ensures, u ensures a cache whose save failed, q
  // queries, m only marks in use and i only inserts (a request that started earlier ending now).
  void run(PeakCacheMap& map, const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
      const std::uint64_t channel = std::stoull(step.substr(1));
      switch (step[0]) {
        case 'e': ensure(map, channel); break;
        case 'u': ensure(map, channel, false); break;
        case 'q': query(map, channel); break;
        case 'm': map.mark_in_use(channel); break;
        case 'i': map.insert(channel, small_cache(channel), file_of(channel)); break;
        default: ADD_FAILURE() << "unknown step " << step;
      }
    }
  }

  fixture::TempDir dir_;
  const std::uint64_t one_cache_ = peak_cache_bytes(*small_cache(0));
};

TEST_F(PeakCacheMapTest, KeepsTheMostRecentlyUsedWithinTheBudget) {
  struct Case {
    const char* steps;
    std::uint64_t budget_in_caches;
    std::vector<std::uint64_t> kept;
  };
  const Case cases[] = {
      {"e0 e1 e2", 2, {1, 2}},
      {"e0 e1 e2", 3, {0, 1, 2}},
      // A query counts as a use: channel 1 becomes the oldest.
      {"e0 e1 q0 e2", 2, {0, 2}},
      // Ensuring a channel already in memory counts as a use too.
      {"e0 e1 e0 e2", 2, {0, 2}},
      {"e0 e1 e2 e3 e4", 1, {4}},
      // The channel in use stays even when it alone passes the budget.
      {"e0", 0, {0}},
      // Channel 1's request ended after channel 0 was chosen again: both stay until the next.
      {"e0 m1 m0 i1", 1, {0, 1}},
      {"e0 m1 m0 i1 e2", 1, {2}},
      // A dropped channel's query loads it again; the oldest other gives way.
      {"e0 e1 e2 q0", 2, {0, 2}},
      // A cache whose save failed is dropped like the others, so the budget holds without a
      // cache folder too; its channel is then as one never ensured, and is built again.
      {"u0 e1 e2", 1, {2}},
      {"u0 u1 u2", 1, {2}},
      {"u0 u1 q0", 1, {1}},
      {"u0 u1 u0", 1, {0}},
      // Loading the same channel again replaces it without counting it twice.
      {"e0 i0 i0 e1", 2, {0, 1}},
      {"e0 e1 e2 e3 e4 e5 e6 e7 e8 e9 e10 e11 e12 e13 e14 e15 e16 e17 e18 e19", 3, {17, 18, 19}},
  };
  for (const Case& c : cases) {
    PeakCacheMap map(c.budget_in_caches * one_cache_);
    run(map, c.steps);
    EXPECT_EQ(map.channels(), c.kept) << c.steps << " with a budget of " << c.budget_in_caches;
    EXPECT_EQ(map.bytes_held(), map.channels().size() * one_cache_) << c.steps;
  }
}

TEST_F(PeakCacheMapTest, ADroppedChannelAnswersFromTheSamePeaksAgain) {
  PeakCacheMap map(one_cache_);
  run(map, "e0 e1");
  ASSERT_FALSE(map.contains(0));
  const auto again = query(map, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(same_peaks(*again, *small_cache(0)));
  EXPECT_EQ(map.channels(), (std::vector<std::uint64_t>{0, 1}));  // 1 is still in use
  EXPECT_EQ(query(map, 5), nullptr);                               // never ensured
}

TEST_F(PeakCacheMapTest, ACommandHoldingADroppedCacheKeepsItUntilItLetsGo) {
  PeakCacheMap map(one_cache_);
  run(map, "e0");
  auto held = map.find(0);
  const std::weak_ptr<const PeakCache> watch = held;
  run(map, "e1");
  ASSERT_FALSE(map.contains(0));
  EXPECT_EQ(map.bytes_held(), one_cache_);
  EXPECT_TRUE(same_peaks(*held, *small_cache(0)));
  held.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(PeakCacheMapTest, ADroppedChannelWhoseFileIsGoneOrForeignIsNotInMemory) {
  struct Case {
    const char* what;
    void (*spoil)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"removed", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
      {"of another session",
       [](const std::filesystem::path& file) {
         auto foreign = std::make_shared<PeakCache>(*small_cache(0));
         foreign->key = kKey + 1;
         ASSERT_TRUE(save_peak_cache_file(file, *foreign).has_value());
       }},
  };
  for (const Case& c : cases) {
    PeakCacheMap map(one_cache_);
    run(map, "e0 e1");
    c.spoil(file_of(0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(query(map, 0), nullptr) << c.what;
    EXPECT_EQ(query(map, 0), nullptr) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("peak cache reload failed (", 0), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << c.what << ": one line, once: " << said;
    EXPECT_EQ(map.channels(), (std::vector<std::uint64_t>{1})) << c.what;
    std::filesystem::remove(peak_cache_path(dir_.path(), kKey, 0));
  }
}

// A query reads a dropped channel's file without holding the map, so anything may happen to the
// map meanwhile. Its answer is the channel's peaks all the same, and the map holds the channel at
// most once and keeps its budget.
TEST_F(PeakCacheMapTest, WhateverHappensDuringAReloadTheMapHoldsEachChannelOnce) {
  struct Case {
    const char* meanwhile;
    std::vector<std::uint64_t> kept;
    bool answers_with_its_own_read;  // else with the cache the map got meanwhile
  };
  const Case cases[] = {
      {"", {0, 1}, true},
      // Another query of channel 0 read the file first: both answer from its cache.
      {"q0", {0, 1}, false},
      // The peak cache command put channel 0 in again (and dropped channel 1 for it).
      {"e0", {0}, false},
      // Another channel was chosen; the budget already dropped all it could.
      {"e2", {0, 2}, true},
      // Channel 0 came back by another query and was dropped again: this read fills it again.
      {"q0 e2 e3", {0, 3}, true},
  };
  for (const Case& c : cases) {
    PeakCacheMap map(one_cache_);
    run(map, "e0 e1");
    const auto reload = map.reload_of(0);
    ASSERT_TRUE(reload.has_value()) << c.meanwhile;
    EXPECT_FALSE(map.reload_of(1).has_value()) << "in memory";
    const auto loaded = load_dropped_peak_cache(*reload);
    ASSERT_NE(loaded, nullptr);
    run(map, c.meanwhile);
    const auto answer = map.restore(0, *reload, loaded);
    ASSERT_NE(answer, nullptr) << c.meanwhile;
    EXPECT_TRUE(same_peaks(*answer, *small_cache(0))) << c.meanwhile;
    EXPECT_EQ(answer == loaded, c.answers_with_its_own_read) << c.meanwhile;
    EXPECT_EQ(map.find(0), answer) << c.meanwhile;
    EXPECT_EQ(map.channels(), c.kept) << c.meanwhile;
    EXPECT_EQ(map.bytes_held(), c.kept.size() * one_cache_) << c.meanwhile;
  }
}

}  // namespace
}  // namespace veldrane
