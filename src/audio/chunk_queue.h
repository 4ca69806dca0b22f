#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace veldrane {

// Interleaved float frames of the wanted channels; an empty chunk ends the sound.
using Chunk = std::vector<float>;

struct ChunkQueueState;

// The feeding end of a bounded chunk queue. Releasing it tells the receiver that no chunk follows.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<ChunkQueueState> state) : state_(std::move(state)) {}
  ChunkSender(ChunkSender&&) noexcept = default;
  ChunkSender& operator=(ChunkSender&&) noexcept;
  ~ChunkSender();

  // Waits while the queue is full; false (the chunk dropped) once the receiving end is gone,
  // also while waiting.
  bool send(Chunk chunk);

 private:
  void release();
  std::shared_ptr<ChunkQueueState> state_;
};

// The playing end of a bounded chunk queue. Releasing it makes every later send fail.
class ChunkReceiver {
 public:
  enum class Status { Received, TimedOut, Closed };
  struct Received {
    Status status;
    Chunk chunk;  // filled when status is Received
  };

  explicit ChunkReceiver(std::shared_ptr<ChunkQueueState> state) : state_(std::move(state)) {}
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept;
  ~ChunkReceiver();

  // The next chunk, waiting at most `limit`. Closed once the queue is empty and the sender is gone,
  // or when `stop` is requested while waiting.
  Received receive_for(std::chrono::milliseconds limit, std::stop_token stop = {});

 private:
  void release();
  std::shared_ptr<ChunkQueueState> state_;
};

// A first-in, first-out queue that holds at most `capacity` chunks.
std::pair<ChunkSender, ChunkReceiver> make_chunk_queue(std::size_t capacity);

}  // namespace veldrane
