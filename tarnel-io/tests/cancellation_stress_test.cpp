// Cancellation racing with wake-ups: no value is lost or counted twice, no
// waiter hangs, nothing leaks (run under the sanitizers).

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io_test_util.hpp"
#include "tarnel/io/ordered_tasks.hpp"
#include "tarnel/io/shared_future.hpp"

namespace tarnel {
namespace {

using CancellationStress = test::RuntimeTest;

// Sends first to first + count - 1 in order and stops at the first refused send, so `sent` counts
// accepted values only. The counter is shared because it must outlive a producer cancelled
// halfway.
asio::awaitable<void> produce(Sender<int> tx, int first, int count, std::shared_ptr<std::atomic<int>> sent) {
  for (int i = first; i < first + count; ++i) {
    if (!co_await tx.send(i)) co_return;
    sent->fetch_add(1);  // no await between a successful send and counting it
  }
}

asio::awaitable<int> consume(Receiver<int> rx) {
  int received = 0;
  while (co_await rx.recv()) ++received;
  co_return received;
}

TEST_F(CancellationStress, ProducersCancelledMidSendLoseOrDuplicateNothing) {
  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    // The capacity cycles through 1, 2 and 3 (round 4 gives 1 + 1 = 2), so producers often wait
    // for room.
    auto [tx, rx] = channel<int>(1 + round % 3);
    Task<int> consumer = handle.spawn(consume(std::move(rx)));
    auto sent = std::make_shared<std::atomic<int>>(0);
    std::vector<Task<void>> producers;
    // Each producer holds its own copy of tx. The test's own sender is dropped right after, or the
    // consumer would never see the end.
    for (int p = 0; p < 16; ++p) producers.push_back(handle.spawn(produce(tx, p * 1000, 200, sent)));
    { auto last = std::move(tx); }
    // Drop a random half of the producers at random moments.
    for (int p = 0; p < 16; ++p) {
      if (rng() % 2) continue;
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
      // Assigning over the task drops the old producer, which cancels it; the empty coroutine
      // leaves something for the join below.
      producers[p] = handle.spawn([]() -> asio::awaitable<void> { co_return; }());
    }
    for (auto& p : producers) p.blocking_join();
    producers.clear();  // the cancelled ones are gone when their frames are
    // Returns once the last sender is gone and the queue is drained, so both counts are final when
    // compared.
    const int received = consumer.blocking_join();
    EXPECT_EQ(received, sent->load()) << "round " << round;
  }
}

TEST_F(CancellationStress, AwaitersCancelledWhileTheValueArrives) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    auto [future, promise] = SharedFuture<int>::pending();
    std::vector<Task<TarnelResult<int>>> waiters;
    for (int i = 0; i < 16; ++i) waiters.push_back(handle.spawn(future.get()));
    std::vector<bool> kept(16);
    for (int i = 0; i < 16; ++i) kept[i] = rng() % 2;
    // Completes the future on another thread while this one aborts waiters, so an abort may land
    // before, during or after the wake-up.
    std::thread completer([p = std::move(promise)]() mutable { std::move(p).complete(7); });
    for (int i = 0; i < 16; ++i)
      if (!kept[i]) waiters[i].abort();
    completer.join();
    for (int i = 0; i < 16; ++i) {
      // Only kept waiters have a certain outcome; an aborted one may or may not have got its
      // value.
      if (!kept[i]) continue;
      TarnelResult<int> r = waiters[i].blocking_join();
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, 7);
    }
  }
}

TEST_F(CancellationStress, ConsumerOfOrderedTasksCancelledRepeatedly) {
  // One owner at a time: each impatient consumer is gone before the next call.
  auto tasks = std::make_shared<OrderedTasks<int>>(handle, 4);
  // Stays unfinished until its gate is sent to, which lets the test decide when next() can return.
  auto gated = [](OneShotReceiver<int> gate, int v) -> asio::awaitable<int> {
    co_await gate.recv();
    co_return v;
  };
  // The probe fires only if next() returned. A result of -1 means the tasks ended early, as only 0
  // to 3 are pushed.
  auto take = [](std::shared_ptr<OrderedTasks<int>> t, OneShotSender<int> probe) -> asio::awaitable<int> {
    auto v = co_await t->next();
    probe.send(1);
    co_return v.value_or(-1);
  };
  std::vector<OneShotSender<int>> gates;
  for (int v = 0; v < 4; ++v) {
    auto [tx, rx] = oneshot<int>();
    gates.push_back(std::move(tx));
    tasks->push(gated(std::move(rx), v));
  }
  for (int v = 0; v < 4; ++v) {
    // Gate v is still shut, so the impatient consumer cannot get a value before it is dropped.
    test::FrameWatch impatient;
    { Task<int> dropped = handle.spawn(take(tasks, impatient.take_probe())); }
    EXPECT_TRUE(impatient.wait_destroyed());
    gates[v].send(0);
    test::FrameWatch patient;
    // The cancelled next() must not have used up its task: with v = 0, the patient consumer still
    // gets 0, not 1.
    EXPECT_EQ(block_on(handle, take(tasks, patient.take_probe())), v);
  }
  EXPECT_TRUE(tasks->empty());
}

}  // namespace
}  // namespace tarnel
