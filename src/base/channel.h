#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace veldrane {

// A channel made with this capacity never makes its sender wait.
inline constexpr std::size_t kUnboundedChannel = std::numeric_limits<std::size_t>::max();

namespace channel_detail {

template <typename T>
struct Shared {
  explicit Shared(std::size_t limit) : capacity(limit) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<T> items;  // the members below are guarded by mutex
  bool sender_open = true;
  bool receiver_open = true;
};

}  // namespace channel_detail

// The sending end of a first-in, first-out channel with one sender and one receiver. Releasing it
// tells the receiver that nothing follows; what is queued is still delivered.
template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // Queues `value`, waiting while a bounded channel is full. False, with `value` dropped, once the
  // receiving end is gone or `stop` is requested, also while waiting.
  bool send(T value, std::stop_token stop = {}) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    const bool room = shared_->changed.wait(lock, stop, [this] {
      return !shared_->receiver_open || shared_->items.size() < shared_->capacity;
    });
    if (!room || !shared_->receiver_open) return false;
    shared_->items.push_back(std::move(value));
    lock.unlock();
    shared_->changed.notify_all();
    return true;
  }

  void close() {
    if (!shared_) return;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->sender_open = false;
    }
    shared_->changed.notify_all();
    shared_.reset();
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

enum class ReceiveStatus { Received, TimedOut, Closed };

template <typename T>
struct Receipt {
  ReceiveStatus status;
  std::optional<T> value;  // set when status is Received
};

// The receiving end. Releasing it makes every later send fail and drops what is still queued.
template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Waits for the next value; nothing once the channel is empty and its sender is gone, or when
  // `stop` is requested.
  std::optional<T> receive(std::stop_token stop = {}) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait(lock, stop, [this] { return !shared_->items.empty() || !shared_->sender_open; });
    return take(lock);
  }

  // The next value, waiting at most `limit`. Closed once the channel is empty and its sender is
  // gone, or when `stop` is requested while waiting.
  Receipt<T> receive_for(std::chrono::milliseconds limit, std::stop_token stop = {}) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait_for(lock, stop, limit,
                              [this] { return !shared_->items.empty() || !shared_->sender_open; });
    const bool closed = !shared_->sender_open || stop.stop_requested();
    if (auto value = take(lock)) return {ReceiveStatus::Received, std::move(value)};
    return {closed ? ReceiveStatus::Closed : ReceiveStatus::TimedOut, std::nullopt};
  }

  void close() {
    if (!shared_) return;
    std::deque<T> dropped;  // released outside the lock: a value may own another channel's end
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->receiver_open = false;
      dropped.swap(shared_->items);
    }
    shared_->changed.notify_all();
    shared_.reset();
  }

 private:
  // Pops the front value, if any, and wakes a sender waiting for room.
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (shared_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(shared_->items.front()));
    shared_->items.pop_front();
    lock.unlock();
    shared_->changed.notify_all();
    return value;
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A channel holding at most `capacity` values at a time (at least one), or any number.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = kUnboundedChannel) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace veldrane
