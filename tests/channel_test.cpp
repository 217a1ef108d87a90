/*
 * Checks how a sender and receiver pair hands values over: in order, across threads, and with a
 * definite end. The end is signalled by ownership, so the tests drop senders by assigning an empty
 * one or by moving them into a scope that closes. Values already queued still come out after the
 * last sender has gone, and then receiving reports the end. The bounded tests keep their sender
 * alive and therefore read with try_recv, since a blocking receive on an empty queue would wait.
 */
#include "channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenClosesWithTheLastSender) {
  auto [tx, rx] = make_channel<std::string>();
  auto copy = tx;
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(copy.send("b"));
  tx = Sender<std::string>();
  EXPECT_FALSE(rx.closed()) << "one sender is still alive";
  { auto gone = std::move(copy); }
  EXPECT_EQ(rx.recv(), "a");
  EXPECT_EQ(rx.recv(), "b");
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, SendWithoutReceiverIsHarmless) {
  auto [tx, rx] = make_channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
  Sender<int> empty;
  EXPECT_FALSE(empty.send(2));
}

TEST(Channel, TimedWaitTellsTimeoutFromClosed) {
  auto [tx, rx] = make_channel<int>();
  std::optional<int> got;
  EXPECT_EQ(rx.recv_for(10ms, got), Receiver<int>::Wait::timeout);
  tx.send(7);
  EXPECT_EQ(rx.recv_for(10ms, got), Receiver<int>::Wait::value);
  EXPECT_EQ(got, 7);
  tx = Sender<int>();
  EXPECT_EQ(rx.recv_for(10s, got), Receiver<int>::Wait::closed);
}

TEST(Channel, BlockedReceiverWakesOnSendAndOnClose) {
  auto [tx, rx] = make_channel<int>();
  std::vector<int> seen;
  std::thread reader([&, rx = std::move(rx)]() mutable {
    while (auto v = rx.recv()) seen.push_back(*v);
  });
  for (int i = 0; i < 1000; ++i) tx.send(i);
  // Without this the reader's loop would not end and join would hang.
  tx = Sender<int>();
  reader.join();
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 999);
}

TEST(BoundedChannel, DropsWhatFindsItFull) {
  auto [tx, rx] = make_bounded_channel<int>(2);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  EXPECT_FALSE(tx.send(3));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(tx.send(4));
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(BoundedChannel, CanDropTheOldestInstead) {
  auto [tx, rx] = make_bounded_channel<int>(2, WhenFull::drop_oldest);
  // With room for 2, sending 3, 4 and 5 pushes out 1, 2 and 3, yet the sends still report success.
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(tx.send(i));
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), 5);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

}  // namespace
