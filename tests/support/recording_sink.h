#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "shell/bridge.h"

namespace veldrane::shell {

// The settlement of call `id` among `events`, if it is there.
inline std::optional<CallSettled> find_settled(const std::vector<PageEvent>& events, std::uint64_t id) {
  for (const auto& event : events) {
    if (const auto* settled = std::get_if<CallSettled>(&event); settled && settled->call_id == id) return *settled;
  }
  return std::nullopt;
}

// Collects what the bridge sends to the page, from any thread. Each wait gives up after
// `patience`, so a call that never settles fails its test instead of hanging it.
class RecordingSink final : public PageSink {
 public:
  explicit RecordingSink(std::chrono::milliseconds patience = std::chrono::seconds(5)) : patience_(patience) {}

  void post(PageEvent event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  // The first `count` events, or fewer if they do not come.
  std::vector<PageEvent> wait_for(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, patience_, [&] { return events_.size() >= count; });
    return events_;
  }

  // Every event up to the settlement of call `id`.
  std::vector<PageEvent> until_settled(std::uint64_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, patience_, [&] { return find_settled(events_, id).has_value(); });
    return events_;
  }

  // The settlement of call `id`; a failed one reading "<never settled>" if it does not come.
  CallSettled settled(std::uint64_t id) {
    return find_settled(until_settled(id), id).value_or(CallSettled{0, false, "<never settled>"});
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }

 private:
  const std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PageEvent> events_;
};

}  // namespace veldrane::shell
