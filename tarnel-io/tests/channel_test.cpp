/*
 * Tests one-shot and many-sender channels for delivery, order, waiting for room, closing from
 * either end, and cancellation. The side that waits usually runs as a task on the fixture's
 * runtime while the test thread sends, receives or drops the other end. Cancellation tests drop
 * the waiting task and let a FrameWatch confirm that its frame is gone before they use the channel
 * again. Weak pointers show whether a value was freed.
 */
#include "tarnel/io/channel.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "io_test_util.hpp"

namespace tarnel {
namespace {

using test::FrameWatch;
using test::RuntimeTest;

using OneShotTest = RuntimeTest;
using ChannelTest = RuntimeTest;

TEST_F(OneShotTest, DeliversOneValueOrTheSendersEnd) {
  {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_TRUE(tx.send("hello"));
    EXPECT_EQ(block_on(handle, rx.recv()), "hello");
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto gone = std::move(tx); }
    // A sender dropped unused ends the wait with no value instead of leaving the receiver hanging.
    EXPECT_EQ(block_on(handle, rx.recv()), std::nullopt);
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

TEST_F(OneShotTest, ReceiverWaitsForALaterSend) {
  auto [tx, rx] = oneshot<int>();
  Task<std::optional<int>> waiting = handle.spawn(rx.recv());
  // The send may run before or after the receiver starts to wait; the result is 42 either way.
  handle.spawn_blocking([tx = std::move(tx)]() mutable { tx.send(42); }).detach();
  EXPECT_EQ(waiting.blocking_join(), 42);
}

TEST_F(OneShotTest, CancelledReceiverLosesNothingAndLeaksNothing) {
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  // The receiver is shared so that it outlives the cancelled waiter's frame and can be awaited
  // again.
  auto shared_rx = std::make_shared<OneShotReceiver<std::shared_ptr<int>>>(std::move(rx));
  FrameWatch watch;
  auto wait = [](std::shared_ptr<OneShotReceiver<std::shared_ptr<int>>> r,
                 OneShotSender<int> probe) -> asio::awaitable<int> {
    auto v = co_await r->recv();
    // Reached only if recv() returned, so an unfired probe proves that the waiter was cancelled
    // while waiting.
    probe.send(1);
    co_return v ? **v : -1;
  };
  { Task<int> cancelled = handle.spawn(wait(shared_rx, watch.take_probe())); }
  EXPECT_TRUE(watch.wait_destroyed());
  // The receiver still works for a new waiter, and the value is not lost.
  auto value = std::make_shared<int>(9);
  std::weak_ptr<int> weak = value;
  EXPECT_TRUE(tx.send(std::move(value)));
  auto again = [](std::shared_ptr<OneShotReceiver<std::shared_ptr<int>>> r) -> asio::awaitable<int> {
    auto v = co_await r->recv();
    co_return v ? **v : -1;
  };
  EXPECT_EQ(block_on(handle, again(shared_rx)), 9);
  shared_rx.reset();
  // tx is still alive here, so this also shows that the sending end keeps no reference to the
  // value.
  EXPECT_TRUE(weak.expired());
}

TEST_F(OneShotTest, ValueSentAfterTheReceiverWentIsFreed) {
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> weak = value;
  { auto gone = std::move(rx); }
  // The failed send must destroy the value it was given, even though tx itself lives on.
  EXPECT_FALSE(tx.send(std::move(value)));
  EXPECT_TRUE(weak.expired());
}

// Returns only at the end of the stream, so a sender left alive on an open channel would keep it
// waiting.
asio::awaitable<std::vector<int>> drain(Receiver<int> rx) {
  std::vector<int> out;
  while (auto v = co_await rx.recv()) out.push_back(*v);
  co_return out;
}

asio::awaitable<bool> send_all(Sender<int> tx, int first, int count) {
  for (int i = first; i < first + count; ++i)
    if (!co_await tx.send(i)) co_return false;
  co_return true;
}

TEST_F(ChannelTest, BoundedAndUnboundedKeepOrderPerSender) {
  for (std::size_t capacity : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
    // Capacity 0 is only this loop's mark for the unbounded channel; it is never passed to
    // channel().
    auto [tx, rx] = capacity == 0 ? unbounded_channel<int>() : channel<int>(capacity);
    Task<std::vector<int>> consumer = handle.spawn(drain(std::move(rx)));
    Task<bool> a = handle.spawn(send_all(tx, 0, 100));
    // Moves the test's last sender into the task, so the stream ends when both senders finish and
    // the consumer can be joined.
    Task<bool> b = handle.spawn(send_all(std::move(tx), 1000, 100));
    EXPECT_TRUE(a.blocking_join());
    EXPECT_TRUE(b.blocking_join());
    std::vector<int> got = consumer.blocking_join();
    ASSERT_EQ(got.size(), 200u) << "capacity " << capacity;
    // Each starts one below its sender's first value, so 0 follows -1 and 1000 follows 999. The
    // two senders may interleave freely, but each one's values must arrive without a gap or
    // repeat.
    int last_a = -1, last_b = 999;
    for (int v : got) {
      int& last = v < 1000 ? last_a : last_b;
      EXPECT_EQ(v, last + 1);
      last = v;
    }
  }
}

TEST_F(ChannelTest, BoundedSenderWaitsForRoom) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_EQ(tx.try_send(1), TrySend::Sent);
  int two = 2;
  EXPECT_EQ(tx.try_send(std::move(two)), TrySend::Full);
  Task<bool> blocked = handle.spawn(tx.send(2));
  // The queue still holds 1, so this send cannot finish, however far the task has got, until
  // try_recv() makes room.
  EXPECT_FALSE(blocked.is_finished());
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(blocked.blocking_join());
  EXPECT_EQ(block_on(handle, rx.recv()), 2);
}

TEST_F(ChannelTest, ReceiverGoneFailsSendsAndWakesWaitingSenders) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_EQ(tx.try_send(1), TrySend::Sent);
  // The queue is full and nothing is received, so only the receiver's going can end this send.
  Task<bool> waiting = handle.spawn(tx.send(2));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(waiting.blocking_join());
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(block_on(handle, tx.send(3)));
  int four = 4;
  EXPECT_EQ(tx.try_send(std::move(four)), TrySend::Closed);
}

TEST_F(ChannelTest, ReceiverCloseKeepsQueuedValues) {
  auto [tx, rx] = unbounded_channel<int>();
  EXPECT_EQ(tx.try_send(1), TrySend::Sent);
  // Closing refuses new sends but keeps what is queued: 1 is still delivered, and only then does
  // the channel count as ended.
  rx.close();
  EXPECT_FALSE(block_on(handle, tx.send(2)));
  EXPECT_EQ(block_on(handle, rx.recv()), 1);
  EXPECT_TRUE(rx.is_ended());
  EXPECT_EQ(block_on(handle, rx.recv()), std::nullopt);
}

TEST_F(ChannelTest, ClosingTheChannelEndsTheStreamDespiteALeakedSender) {
  auto [tx, rx] = channel<int>(1);
  Sender<int> leaked = tx;  // never dropped before the end of the test
  Task<std::vector<int>> consumer = handle.spawn(drain(std::move(rx)));
  EXPECT_TRUE(block_on(handle, tx.send(5)));
  // With `leaked` alive, waiting for all senders to go would never end the drain. Closing the
  // channel ends it after the queued 5 and makes sends through other copies fail.
  tx.close_channel();
  EXPECT_EQ(consumer.blocking_join(), std::vector<int>{5});
  EXPECT_FALSE(block_on(handle, leaked.send(6)));
}

TEST_F(ChannelTest, CancelledReceiverKeepsTheQueue) {
  auto [tx, rx] = unbounded_channel<std::shared_ptr<int>>();
  auto shared_rx = std::make_shared<Receiver<std::shared_ptr<int>>>(std::move(rx));
  FrameWatch watch;
  auto wait = [](std::shared_ptr<Receiver<std::shared_ptr<int>>> r, OneShotSender<int> probe) -> asio::awaitable<int> {
    auto v = co_await r->recv();
    probe.send(1);
    co_return v ? **v : -1;
  };
  { Task<int> cancelled = handle.spawn(wait(shared_rx, watch.take_probe())); }
  EXPECT_TRUE(watch.wait_destroyed());
  EXPECT_EQ(tx.try_send(std::make_shared<int>(3)), TrySend::Sent);
  auto again = [](std::shared_ptr<Receiver<std::shared_ptr<int>>> r) -> asio::awaitable<int> {
    auto v = co_await r->recv();
    co_return v ? **v : -1;
  };
  EXPECT_EQ(block_on(handle, again(shared_rx)), 3);
}

TEST_F(ChannelTest, CancelledSenderDropsItsValueAndNothingElse) {
  auto [tx, rx] = channel<std::shared_ptr<int>>(1);
  EXPECT_EQ(tx.try_send(std::make_shared<int>(1)), TrySend::Sent);
  auto value = std::make_shared<int>(2);
  std::weak_ptr<int> weak = value;
  FrameWatch watch;
  // The value is moved on into send(), so once the frame is destroyed nothing outside the channel
  // still owns it.
  auto send = [](Sender<std::shared_ptr<int>> s, std::shared_ptr<int> v, OneShotSender<int> probe) -> asio::awaitable<bool> {
    bool sent = co_await s.send(std::move(v));
    probe.send(1);
    co_return sent;
  };
  { Task<bool> cancelled = handle.spawn(send(tx, std::move(value), watch.take_probe())); }
  EXPECT_TRUE(watch.wait_destroyed());
  // The full queue kept the value from being accepted, so cancelling the send must free it.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(*rx.try_recv().value(), 1);
  // Taking 1 made room; a cancelled send still registered as waiting could have put its value
  // there.
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

}  // namespace
}  // namespace tarnel
