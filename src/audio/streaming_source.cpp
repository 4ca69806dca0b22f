/*
 * Hands out samples one at a time from the current chunk, and pulls the next chunk from the queue
 * once that chunk is used up.
 */
#include "audio/streaming_source.h"

namespace veldrane {

std::optional<float> StreamingSource::next_sample(std::stop_token stop) {
  if (pos_ < buffer_.size()) return buffer_[pos_++];
  auto next = receiver_.receive_for(kChunkWait, std::move(stop));
  if (next.status != ReceiveStatus::Received || next.value->empty()) return std::nullopt;
  buffer_ = std::move(*next.value);
  // Sample 0 is returned right here, so the next call continues from 1.
  pos_ = 1;
  return buffer_[0];
}

}  // namespace veldrane
