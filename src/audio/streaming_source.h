#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "audio/audio_output.h"
#include "audio/chunk_queue.h"

namespace veldrane {

// How long a used-up source waits for the next chunk before its sound ends.
inline constexpr std::chrono::milliseconds kChunkWait{100};

// Plays the chunks of a queue in order and ends the sound when they stop coming: the queue is
// closed, a chunk is late or a chunk is empty. Seeking is not supported.
class StreamingSource final : public PulledSource {
 public:
  StreamingSource(ChunkReceiver receiver, std::uint16_t channels, std::uint32_t sample_rate)
      : receiver_(std::move(receiver)), channels_(channels), sample_rate_(sample_rate) {}

  std::optional<float> next_sample(std::stop_token stop) override;
  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  ChunkReceiver receiver_;
  Chunk buffer_;
  std::size_t pos_ = 0;
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
};

}  // namespace veldrane
