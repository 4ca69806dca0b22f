/*
 * Tests a bounded queue of sample chunks and the StreamingSource that plays from it.
 * make_chunk_queue(4) returns a sender and a receiver that share one queue of capacity 4. Either
 * side's destruction ends the link: a released sender lets the receiver drain what is queued and
 * then report Closed, and a released receiver makes sends fail. The StreamingSource tests show it
 * taking the receiver and handing out samples across chunk boundaries until an empty chunk, a
 * closed queue or a wait of kChunkWait ends the sound.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/chunk_queue.h"
#include "audio/streaming_source.h"

namespace veldrane {
namespace {

using namespace std::chrono_literals;

TEST(ChunkQueue, DeliversInOrderAndReportsClosedAfterTheQueuedChunks) {
  auto [sender, receiver] = make_chunk_queue(4);
  EXPECT_TRUE(sender.send({1.0f}));
  EXPECT_TRUE(sender.send({2.0f, 3.0f}));
  { ChunkSender gone = std::move(sender); }

  // The sender was destroyed in the scope above, yet both queued chunks still arrive in order;
  // Closed comes only once the queue is empty.
  auto first = receiver.receive_for(10ms);
  ASSERT_EQ(first.status, ChunkReceiver::Status::Received);
  EXPECT_EQ(first.chunk, Chunk({1.0f}));
  auto second = receiver.receive_for(10ms);
  ASSERT_EQ(second.status, ChunkReceiver::Status::Received);
  EXPECT_EQ(second.chunk, Chunk({2.0f, 3.0f}));
  EXPECT_EQ(receiver.receive_for(10ms).status, ChunkReceiver::Status::Closed);
}

TEST(ChunkQueue, ReceiveTimesOutWhileTheSenderLives) {
  auto [sender, receiver] = make_chunk_queue(4);
  // The sender is alive but has sent nothing, so the wait ends as TimedOut, not Closed.
  EXPECT_EQ(receiver.receive_for(20ms).status, ChunkReceiver::Status::TimedOut);
}

TEST(ChunkQueue, FifthSendWaitsForRoom) {
  auto [sender, receiver] = make_chunk_queue(4);
  // Four sends fill the capacity of 4 without waiting.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send({static_cast<float>(i)}));
  std::atomic<bool> fifth_done = false;
  // The thread owns the moved sender, so the sender's lifetime ends with the thread.
  std::thread feeder([&, s = std::move(sender)]() mutable {
    EXPECT_TRUE(s.send({4.0f}));
    fifth_done = true;
  });
  // If the fifth send had not blocked, 50 ms would be ample for it to set fifth_done.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fifth_done);
  // Taking chunk 0 frees one slot, which lets the blocked send finish before join returns.
  EXPECT_EQ(receiver.receive_for(10ms).chunk, Chunk({0.0f}));
  feeder.join();
  EXPECT_TRUE(fifth_done);
  for (float expected : {1.0f, 2.0f, 3.0f, 4.0f}) EXPECT_EQ(receiver.receive_for(10ms).chunk, Chunk({expected}));
}

TEST(ChunkQueue, BlockedSendFailsWhenTheReceiverIsReleased) {
  auto [sender, receiver] = make_chunk_queue(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send({1.0f}));
  std::atomic<int> result = -1;
  // -1 means send has not returned yet; 0 means it returned false.
  std::thread feeder([&, s = std::move(sender)]() mutable { result = s.send({2.0f}) ? 1 : 0; });
  std::this_thread::sleep_for(30ms);
  { ChunkReceiver gone = std::move(receiver); }
  feeder.join();
  EXPECT_EQ(result, 0);
}

TEST(ChunkQueue, StopRequestEndsAWaitingReceive) {
  auto [sender, receiver] = make_chunk_queue(4);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // The 10 s limit is far beyond the 5 s check, so only the stop request can end this wait, and
  // the result is reported as Closed.
  EXPECT_EQ(receiver.receive_for(10s, stop.get_token()).status, ChunkReceiver::Status::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  stopper.join();
}

TEST(StreamingSource, PlaysChunksInOrderUntilAnEmptyChunk) {
  auto [sender, receiver] = make_chunk_queue(4);
  ASSERT_TRUE(sender.send({0.1f, 0.2f}));
  ASSERT_TRUE(sender.send({0.3f}));
  ASSERT_TRUE(sender.send({}));
  ASSERT_TRUE(sender.send({0.9f}));
  // The receiver moves into the source, along with 1 channel at 48000 Hz.
  StreamingSource source(std::move(receiver), 1, 48000);
  EXPECT_EQ(source.channels(), 1);
  EXPECT_EQ(source.sample_rate(), 48000u);
  // The three samples come from two chunks, {0.1, 0.2} then {0.3}.
  for (float expected : {0.1f, 0.2f, 0.3f}) EXPECT_EQ(source.next_sample({}), expected);
  // The empty chunk ends the sound, so the 0.9 queued after it is never played.
  EXPECT_EQ(source.next_sample({}), std::nullopt);
}

TEST(StreamingSource, EndsWhenTheQueueClosesOrAChunkIsLate) {
  {
    auto [sender, receiver] = make_chunk_queue(4);
    ASSERT_TRUE(sender.send({0.5f}));
    { ChunkSender gone = std::move(sender); }
    StreamingSource source(std::move(receiver), 1, 48000);
    EXPECT_EQ(source.next_sample({}), 0.5f);
    EXPECT_EQ(source.next_sample({}), std::nullopt);
  }
  {
    auto [sender, receiver] = make_chunk_queue(4);
    StreamingSource source(std::move(receiver), 2, 44100);
    const auto start = std::chrono::steady_clock::now();
    // The sender is still alive but nothing is queued, so the source gives up only after waiting
    // at least kChunkWait.
    EXPECT_EQ(source.next_sample({}), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kChunkWait);
  }
}

TEST(StreamingSource, ReleasingItMakesTheFeederSendFail) {
  auto [sender, receiver] = make_chunk_queue(4);
  { StreamingSource source(std::move(receiver), 1, 48000); }
  // Destroying the source releases its receiver, so the send fails at once.
  EXPECT_FALSE(sender.send({1.0f}));
}

}  // namespace
}  // namespace veldrane
