/*
 * Implements a bounded queue of chunks between the ChunkSender and ChunkReceiver made together,
 * both holding one shared ChunkQueueState. send waits for room and receive_for waits for a chunk,
 * each waking the other through one condition variable. Releasing either end, by destruction or
 * move assignment, marks its side gone and wakes every waiter, so the other end stops waiting.
 */
#include "audio/chunk_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace veldrane {

struct ChunkQueueState {
  explicit ChunkQueueState(std::size_t limit) : capacity(limit) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<Chunk> chunks;  // the members below are guarded by mutex
  bool sender_alive = true;
  bool receiver_alive = true;
};

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity) {
  auto state = std::make_shared<ChunkQueueState>(capacity);
  return {ChunkSender(state), ChunkReceiver(state)};
}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkSender::~ChunkSender() { release(); }

void ChunkSender::release() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->sender_alive = false;
  }
  state_->changed.notify_all();
  state_.reset();
}

bool ChunkSender::send(Chunk chunk) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Waits while the queue is full. A released receiver also ends the wait, and the chunk is then
  // dropped and false returned.
  state_->changed.wait(lock, [this] { return !state_->receiver_alive || state_->chunks.size() < state_->capacity; });
  if (!state_->receiver_alive) return false;
  state_->chunks.push_back(std::move(chunk));
  lock.unlock();
  state_->changed.notify_all();
  return true;
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { release(); }

void ChunkReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->receiver_alive = false;
    // Chunks still queued are discarded, since nothing can read them any more.
    state_->chunks.clear();
  }
  state_->changed.notify_all();
  state_.reset();
}

ChunkReceiver::Received ChunkReceiver::receive_for(std::chrono::milliseconds limit, std::stop_token stop) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Wakes on a chunk, on the sender's release, on a stop request, or once limit has passed.
  state_->changed.wait_for(lock, stop, limit, [this] { return !state_->chunks.empty() || !state_->sender_alive; });
  // Chunks sent before the sender was released are still delivered before Closed is reported.
  if (!state_->chunks.empty()) {
    Chunk chunk = std::move(state_->chunks.front());
    state_->chunks.pop_front();
    lock.unlock();
    state_->changed.notify_all();
    return {Status::Received, std::move(chunk)};
  }
  if (!state_->sender_alive || stop.stop_requested()) return {Status::Closed, {}};
  return {Status::TimedOut, {}};
}

}  // namespace veldrane
