// A shared array's compute lock awaited on the runtime: a waiting task
// suspends without holding its thread, the lock passes in turn, and a
// cancelled wait leaves the queue.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <tarnel/io/channel.hpp>
#include <tarnel/io/runtime.hpp>

#include "tarnel/layout/shared_compute_lock.hpp"

namespace tarnel {
namespace {

// Holds the lock until told to let go.
asio::awaitable<void> hold(std::shared_ptr<AsyncComputeLock> lock, OneShotReceiver<int> let_go, std::vector<int>& order) {
  SharedComputeGuard guard = co_await lock_shared_compute(lock);
  order.push_back(1);
  (void)co_await let_go.recv();
}

asio::awaitable<void> take(std::shared_ptr<AsyncComputeLock> lock, std::vector<int>& order, int mark) {
  SharedComputeGuard guard = co_await lock_shared_compute(lock);
  order.push_back(mark);
}

void wait_for_waiters(const AsyncComputeLock& lock, size_t n) {
  while (lock.waiters() != n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(SharedComputeLock, AWaitingTaskLeavesItsThreadToTheHolder) {
  // One worker: a wait that blocked it would keep the holder from letting go.
  Runtime runtime(RuntimeOptions{1, 1});
  auto lock = std::make_shared<AsyncComputeLock>();
  std::vector<int> order;
  auto [let_go, told] = oneshot<int>();
  Task<void> holder = runtime.handle().spawn(hold(lock, std::move(told), order));
  while (!lock->is_locked()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Task<void> waiter = runtime.handle().spawn(take(lock, order, 2));
  wait_for_waiters(*lock, 1);
  let_go.send(0);
  holder.blocking_join();
  waiter.blocking_join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(lock->is_locked());
}

TEST(SharedComputeLock, ACancelledWaitLeavesTheQueue) {
  Runtime runtime(RuntimeOptions{2, 1});
  auto lock = std::make_shared<AsyncComputeLock>();
  std::vector<int> order;
  auto [let_go, told] = oneshot<int>();
  Task<void> holder = runtime.handle().spawn(hold(lock, std::move(told), order));
  while (!lock->is_locked()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    Task<void> gives_up = runtime.handle().spawn(take(lock, order, 99));
    wait_for_waiters(*lock, 1);
  }  // dropped: cancelled while it waits
  wait_for_waiters(*lock, 0);
  Task<void> waiter = runtime.handle().spawn(take(lock, order, 3));
  wait_for_waiters(*lock, 1);
  let_go.send(0);
  holder.blocking_join();
  waiter.blocking_join();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_FALSE(lock->is_locked());
}

}  // namespace
}  // namespace tarnel
