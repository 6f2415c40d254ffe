/*
 * Pushes coroutines onto a bounded queue and takes their results with `next` in push order,
 * whichever finishes first. Pushing onto a full queue stops the program, so a caller makes room
 * with `next` beforehand. Dropping the queue cancels the tasks it still holds, while cancelling a
 * caller inside `next` loses no result.
 */
#include "tarnel/io/ordered_tasks.hpp"

#include <vector>

#include <gtest/gtest.h>
#include <tarnel/testing/stops.hpp>

#include "io_test_util.hpp"

namespace tarnel {
namespace {

using test::FrameWatch;
using test::sleep_ms;

using OrderedTasksTest = test::RuntimeTest;

asio::awaitable<int> after(int ms, int value) {
  co_await sleep_ms(ms);
  co_return value;
}

TEST_F(OrderedTasksTest, ResultsComeInPushOrderWithinTheBound) {
  auto run = [](RuntimeHandle h) -> asio::awaitable<std::vector<int>> {
    OrderedTasks<int> tasks(h, 3);
    std::vector<int> out;
    std::size_t most = 0;
    for (int i = 0; i < 10; ++i) {
      if (tasks.is_full()) out.push_back(*co_await tasks.next());
      // The first four delays are 2, 1, 0 and 3 ms, so task 2 tends to finish before task 0.
      tasks.push(after((10 - i) % 4, i));  // later tasks often finish first
      most = std::max(most, tasks.size());
    }
    while (auto v = co_await tasks.next()) out.push_back(*v);
    // Carries the bound check out in the result: an extra -1 fails the comparison below unless the
    // queue reached exactly three.
    if (most != 3) out.push_back(-1);
    co_return out;
  };
  EXPECT_EQ(block_on(handle, run(handle)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(OrderedTasksTest, PushOntoAFullQueueStops) {
  EXPECT_EXIT(
      {
        Runtime rt(RuntimeOptions{1, 1});
        OrderedTasks<int> tasks(rt.handle(), 1);
        tasks.push(after(0, 1));
        tasks.push(after(0, 2));
      },
      ::testing::ExitedWithCode(101), "push onto a full ordered task queue");
}

TEST_F(OrderedTasksTest, CancelledNextKeepsTheOldestResult) {
  auto tasks = std::make_shared<OrderedTasks<int>>(handle, 2);
  auto [gate_tx, gate_rx] = oneshot<int>();
  auto gated = [](OneShotReceiver<int> gate) -> asio::awaitable<int> {
    auto v = co_await gate.recv();
    co_return v.value_or(-1);
  };
  tasks->push(gated(std::move(gate_rx)));
  FrameWatch watch;
  auto take = [](std::shared_ptr<OrderedTasks<int>> t, OneShotSender<int> probe) -> asio::awaitable<int> {
    auto v = co_await t->next();
    probe.send(1);
    co_return v.value_or(-2);
  };
  { Task<int> cancelled = handle.spawn(take(tasks, watch.take_probe())); }
  EXPECT_TRUE(watch.wait_destroyed());
  // The gate is still shut, so the cancelled `next` had nothing to take; its task must stay queued
  // for the next caller, which then gets 11.
  EXPECT_EQ(tasks->size(), 1u);
  gate_tx.send(11);
  auto again = [](std::shared_ptr<OrderedTasks<int>> t) -> asio::awaitable<int> {
    auto v = co_await t->next();
    co_return v.value_or(-2);
  };
  EXPECT_EQ(block_on(handle, again(tasks)), 11);
  EXPECT_TRUE(tasks->empty());
}

TEST_F(OrderedTasksTest, DroppingTheQueueCancelsItsTasks) {
  FrameWatch watch;
  auto forever = [](OneShotSender<int> probe) -> asio::awaitable<int> {
    // With an hour's sleep, the frame can only go in time by cancellation.
    co_await sleep_ms(3'600'000);
    probe.send(1);
    co_return 0;
  };
  {
    OrderedTasks<int> tasks(handle, 2);
    tasks.push(forever(watch.take_probe()));
  }
  EXPECT_TRUE(watch.wait_destroyed());
}

}  // namespace
}  // namespace tarnel
