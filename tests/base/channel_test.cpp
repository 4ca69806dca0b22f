/*
 * Exercises the channel's two ends through their answers: send returns whether the value was
 * accepted, receive gives a value or nothing, and receive_for reports Received, TimedOut or
 * Closed. A bounded channel makes a sender wait for room. A blocked side is woken by the other
 * side acting, by the other end being released, or by a stop token, and only the first of these
 * delivers a value. Releasing an end, whether by close, by destruction or by being overwritten
 * through move assignment, closes the channel for the other end.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace veldrane {
namespace {

using namespace std::chrono_literals;

// What a receiver sees: the values in order, then how the channel answered once they ran out.
struct Drained {
  std::vector<int> values;
  ReceiveStatus end;
};

// Keeps receiving until the first answer other than Received. With 20 ms per wait, a channel whose
// sender is still open ends the drain as TimedOut instead of blocking forever.
Drained drain(Receiver<int>& receiver) {
  Drained drained;
  while (true) {
    auto next = receiver.receive_for(20ms);
    if (next.status != ReceiveStatus::Received) {
      drained.end = next.status;
      return drained;
    }
    drained.values.push_back(*next.value);
  }
}

TEST(Channel, DeliversInOrderAndTellsClosedFromLate) {
  struct Case {
    const char* name;
    std::size_t capacity;
    int sent;
    bool sender_closed;
    ReceiveStatus end;
  };
  // Closed is reported only once every queued value has been taken, so the closed cases still
  // deliver everything; an open sender with nothing left yields TimedOut instead. Four sends into
  // a capacity of four fill the bounded channel exactly without waiting.
  const Case cases[] = {
      {"bounded, sender open", 4, 4, false, ReceiveStatus::TimedOut},
      {"bounded, sender closed", 4, 3, true, ReceiveStatus::Closed},
      {"unbounded, sender open", kUnboundedChannel, 1000, false, ReceiveStatus::TimedOut},
      {"unbounded, sender closed", kUnboundedChannel, 1000, true, ReceiveStatus::Closed},
      {"nothing sent, sender closed", kUnboundedChannel, 0, true, ReceiveStatus::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = make_channel<int>(c.capacity);
    std::vector<int> expected;
    for (int i = 0; i < c.sent; ++i) {
      ASSERT_TRUE(sender.send(i));  // never waits: the channel has room for all of them
      expected.push_back(i);
    }
    if (c.sender_closed) sender.close();
    const Drained drained = drain(receiver);
    EXPECT_EQ(drained.values, expected);
    EXPECT_EQ(drained.end, c.end);
  }
}

// A side blocked in the channel, and what wakes it.
TEST(Channel, AWaitingSideWakesWithTheRightAnswer) {
  struct Case {
    const char* name;
    bool sender_waits;  // on a full channel of one; otherwise the receiver waits on an empty one
    std::function<void(Sender<int>&, Receiver<int>&, std::stop_source&)> wake;
    bool delivered;  // the send succeeded, or the receive got a value
  };
  const Case cases[] = {
      {"send, room made", true, [](auto&, Receiver<int>& r, auto&) { (void)r.receive(); }, true},
      {"send, receiver released", true, [](auto&, Receiver<int>& r, auto&) { r.close(); }, false},
      {"send, stop requested", true, [](auto&, auto&, std::stop_source& s) { s.request_stop(); }, false},
      {"receive, value sent", false, [](Sender<int>& s, auto&, auto&) { (void)s.send(7); }, true},
      {"receive, sender released", false, [](Sender<int>& s, auto&, auto&) { s.close(); }, false},
      {"receive, stop requested", false, [](auto&, auto&, std::stop_source& s) { s.request_stop(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = make_channel<int>(1);
    Sender<int>& sender = channel.first;  // references, which a lambda can capture
    Receiver<int>& receiver = channel.second;
    std::stop_source stop;
    if (c.sender_waits) {
      // Fills the single slot so that the waiting thread's send of 2 has to block.
      ASSERT_TRUE(sender.send(1));
    }
    bool delivered = false;
    std::thread waiting([&] {
      delivered = c.sender_waits ? sender.send(2, stop.get_token()) : receiver.receive(stop.get_token()).has_value();
    });
    std::this_thread::sleep_for(30ms);  // let it block; the answer is the same if it has not yet
    c.wake(sender, receiver, stop);
    waiting.join();
    EXPECT_EQ(delivered, c.delivered);
  }
}

TEST(Channel, ABoundedSendWaitsForRoomAndKeepsTheOrder) {
  auto channel = make_channel<int>(2);
  Sender<int>& sender = channel.first;
  Receiver<int>& receiver = channel.second;
  ASSERT_TRUE(sender.send(0));
  ASSERT_TRUE(sender.send(1));
  std::atomic<bool> third_sent = false;
  std::thread feeder([&] {
    EXPECT_TRUE(sender.send(2));
    third_sent = true;
  });
  std::this_thread::sleep_for(50ms);
  // The channel of capacity two is still full, so the third send has not returned after 50 ms.
  EXPECT_FALSE(third_sent);
  EXPECT_EQ(receiver.receive(), 0);
  feeder.join();
  EXPECT_TRUE(third_sent);
  EXPECT_EQ(drain(receiver).values, (std::vector<int>{1, 2}));
}

TEST(Channel, AReleasedReceiverRefusesSendsAndReleasesWhatWasQueued) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  auto refused = std::make_shared<int>(2);
  ASSERT_TRUE(sender.send(queued));
  // The second count is the copy held in the queue. Closing the receiver drops it, and a refused
  // send keeps none.
  EXPECT_EQ(queued.use_count(), 2);
  receiver.close();
  EXPECT_EQ(queued.use_count(), 1);
  EXPECT_FALSE(sender.send(refused));
  EXPECT_EQ(refused.use_count(), 1);
}

TEST(Channel, AStopRequestEndsAWaitForADeadlineAsClosed) {
  auto [sender, receiver] = make_channel<int>(4);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // The one-hour deadline is never reached: the stop request ends the wait as Closed, not
  // TimedOut.
  EXPECT_EQ(receiver.receive_for(1h, stop.get_token()).status, ReceiveStatus::Closed);
  stopper.join();
}

TEST(Channel, AMovedEndKeepsTheChannelAndAReplacedEndClosesItsOwn) {
  auto [first_sender, first_receiver] = make_channel<int>();
  auto [second_sender, second_receiver] = make_channel<int>();
  Sender<int> moved = std::move(first_sender);
  ASSERT_TRUE(moved.send(5));
  EXPECT_EQ(first_receiver.receive(), 5);
  moved = std::move(second_sender);  // the first channel's sender is released here
  // The first channel reports Closed because the sender overwritten by the move assignment was
  // released.
  EXPECT_EQ(first_receiver.receive_for(1s).status, ReceiveStatus::Closed);
  ASSERT_TRUE(moved.send(6));
  EXPECT_EQ(second_receiver.receive(), 6);
}

}  // namespace
}  // namespace veldrane
