/*
 * Checks StreamingSource, which hands out the samples of queued chunks one by one through
 * next_sample and returns nullopt once playback ends. Playback ends at an empty chunk, when the
 * queue is closed and drained, or when no chunk arrives within kChunkWait. Destroying the source
 * releases its receiver, so the feeder's next send fails.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "audio/chunk_queue.h"
#include "audio/streaming_source.h"

namespace veldrane {
namespace {

using namespace std::chrono_literals;

TEST(StreamingSource, PlaysChunksInOrderUntilAnEmptyChunk) {
  auto [sender, receiver] = make_channel<Chunk>(4);
  ASSERT_TRUE(sender.send({0.1f, 0.2f}));
  ASSERT_TRUE(sender.send({0.3f}));
  ASSERT_TRUE(sender.send({}));
  // This is sent after the empty chunk, so it is never played.
  ASSERT_TRUE(sender.send({0.9f}));
  StreamingSource source(std::move(receiver), 1, 48000);
  EXPECT_EQ(source.channels(), 1);
  EXPECT_EQ(source.sample_rate(), 48000u);
  for (float expected : {0.1f, 0.2f, 0.3f}) EXPECT_EQ(source.next_sample({}), expected);
  EXPECT_EQ(source.next_sample({}), std::nullopt);
}

TEST(StreamingSource, EndsWhenTheQueueClosesOrAChunkIsLate) {
  {
    auto [sender, receiver] = make_channel<Chunk>(4);
    ASSERT_TRUE(sender.send({0.5f}));
    { ChunkSender gone = std::move(sender); }
    StreamingSource source(std::move(receiver), 1, 48000);
    EXPECT_EQ(source.next_sample({}), 0.5f);
    EXPECT_EQ(source.next_sample({}), std::nullopt);
  }
  {
    auto [sender, receiver] = make_channel<Chunk>(4);
    StreamingSource source(std::move(receiver), 2, 44100);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source.next_sample({}), std::nullopt);
    // The source waited the full kChunkWait before giving up on a chunk that never came.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kChunkWait);
  }
}

TEST(StreamingSource, ReleasingItMakesTheFeederSendFail) {
  auto [sender, receiver] = make_channel<Chunk>(4);
  { StreamingSource source(std::move(receiver), 1, 48000); }
  EXPECT_FALSE(sender.send({1.0f}));
}

}  // namespace
}  // namespace veldrane
