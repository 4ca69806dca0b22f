#pragma once

#include <vector>

#include "base/channel.h"

namespace veldrane {

// Interleaved float frames of the wanted channels; an empty chunk ends the sound.
using Chunk = std::vector<float>;

// A feeder sends its chunks through a bounded channel to the streamed source that plays them.
using ChunkSender = Sender<Chunk>;
using ChunkReceiver = Receiver<Chunk>;

}  // namespace veldrane
