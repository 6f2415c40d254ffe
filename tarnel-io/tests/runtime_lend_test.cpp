// A thread outside the runtime lent to it for one call (`run_here`): what
// the call spawns starts there, the coroutines it makes ready continue
// there, and what is left when it returns goes on on the workers. With the
// only worker held busy, work that went to it instead would not have run
// by the time the call returns.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tarnel/io/channel.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel {
namespace {

// Holds the runtime's only worker until released.
struct BusyWorker {
  explicit BusyWorker(const RuntimeHandle& handle)
      : task(handle.spawn_cpu([this] {
          started = true;
          while (!released.load()) std::this_thread::yield();
        })) {
    while (!started.load()) std::this_thread::yield();
  }
  ~BusyWorker() { release(); }
  void release() {
    if (released.exchange(true)) return;
    std::move(task).blocking_join();
  }
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  Task<void> task;
};

// Waits for a value, noting where it started and where it went on.
asio::awaitable<int> receive(OneShotReceiver<int> rx, std::thread::id& started_on, std::thread::id& resumed_on) {
  started_on = std::this_thread::get_id();
  const std::optional<int> value = co_await rx.recv();
  resumed_on = std::this_thread::get_id();
  co_return value.value_or(-1) + 1;
}

// A coroutine that waits for the value `tx` sends, spawned by `spawn`. Its
// parts are members, which the tests' lambdas capture (a structured binding
// cannot be captured in C++20).
struct WaitingCoroutine {
  WaitingCoroutine() : WaitingCoroutine(oneshot<int>()) {}

  void spawn(const RuntimeHandle& handle) {
    task.emplace(handle.spawn(receive(std::move(rx), started_on, resumed_on)));
  }

  OneShotSender<int> tx;
  OneShotReceiver<int> rx;
  std::thread::id started_on;
  std::thread::id resumed_on;
  std::optional<Task<int>> task;

 private:
  explicit WaitingCoroutine(std::pair<OneShotSender<int>, OneShotReceiver<int>> ends)
      : tx(std::move(ends.first)), rx(std::move(ends.second)) {}
};

TEST(RuntimeLend, WhatALentThreadSpawnsAndResumesRunsOnIt) {
  Runtime rt(RuntimeOptions{1, 1});
  const RuntimeHandle handle = rt.handle();
  BusyWorker busy(handle);
  WaitingCoroutine waiting;
  bool lent = false;
  handle.run_here([&] {
    lent = RuntimeHandle::lent_here();
    waiting.spawn(handle);
  });
  EXPECT_TRUE(lent);
  EXPECT_FALSE(RuntimeHandle::lent_here());
  EXPECT_EQ(waiting.started_on, std::this_thread::get_id());
  EXPECT_FALSE(waiting.task->is_finished());
  // The send's wake of the waiting coroutine continues it here, and its end
  // reaches the task before the call returns.
  handle.run_here([&] { EXPECT_TRUE(waiting.tx.send(41)); });
  EXPECT_EQ(waiting.resumed_on, std::this_thread::get_id());
  EXPECT_TRUE(waiting.task->is_finished());
  EXPECT_EQ(waiting.task->blocking_join(), 42);
}

TEST(RuntimeLend, WhatIsLeftWaitingGoesOnOnTheWorkers) {
  Runtime rt(RuntimeOptions{1, 1});
  const RuntimeHandle handle = rt.handle();
  WaitingCoroutine waiting;
  handle.run_here([&] { waiting.spawn(handle); });
  // Sent from a thread that is not lent: a worker resumes the coroutine.
  std::thread sender([tx = std::move(waiting.tx)]() mutable { EXPECT_TRUE(tx.send(1)); });
  sender.join();
  EXPECT_EQ(waiting.task->blocking_join(), 2);
  EXPECT_EQ(waiting.started_on, std::this_thread::get_id());
  EXPECT_NE(waiting.resumed_on, std::this_thread::get_id());
}

TEST(RuntimeLend, WorkForAnyWorkerStillGoesToTheWorkers) {
  Runtime rt(RuntimeOptions{1, 1});
  const RuntimeHandle handle = rt.handle();
  std::thread::id ran_on;
  std::optional<Task<void>> task;
  handle.run_here([&] { task.emplace(handle.spawn_cpu([&] { ran_on = std::this_thread::get_id(); })); });
  std::move(*task).blocking_join();
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// `block_on_here`: work that never waits runs to its end on the calling
// thread; work that waits on another thread (the send comes late, as a
// rule) starts here, and the caller still gets its result.
asio::awaitable<std::thread::id> where_it_runs() { co_return std::this_thread::get_id(); }

TEST(RuntimeLend, BlockOnHereRunsWorkThatNeverWaitsOnTheCallingThread) {
  Runtime rt(RuntimeOptions{1, 1});
  EXPECT_EQ(block_on_here(rt.handle(), where_it_runs()), std::this_thread::get_id());
  EXPECT_FALSE(RuntimeHandle::lent_here());
}

TEST(RuntimeLend, BlockOnHereWaitsForWorkThatGoesOnElsewhere) {
  Runtime rt(RuntimeOptions{1, 1});
  auto [tx, rx] = oneshot<int>();
  std::thread::id started_on;
  std::thread::id resumed_on;
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(tx.send(6));
  });
  EXPECT_EQ(block_on_here(rt.handle(), receive(std::move(rx), started_on, resumed_on)), 7);
  sender.join();
  EXPECT_EQ(started_on, std::this_thread::get_id());
}

// A call that throws still runs what it made ready, and the thread is no
// longer lent afterwards.
TEST(RuntimeLend, ACallThatThrowsLeavesNothingBehind) {
  Runtime rt(RuntimeOptions{1, 1});
  const RuntimeHandle handle = rt.handle();
  BusyWorker busy(handle);
  WaitingCoroutine waiting;
  handle.run_here([&] { waiting.spawn(handle); });
  EXPECT_THROW(handle.run_here([&] {
    EXPECT_TRUE(waiting.tx.send(2));
    throw std::runtime_error("thrown");
  }),
               std::runtime_error);
  EXPECT_FALSE(RuntimeHandle::lent_here());
  EXPECT_TRUE(waiting.task->is_finished());
  EXPECT_EQ(waiting.resumed_on, std::this_thread::get_id());
  EXPECT_EQ(waiting.task->blocking_join(), 3);
}

// An engine's thread may call it after the runtime is gone: the call still
// runs, lent to nothing, and what it spawns is refused as anywhere.
TEST(RuntimeLend, AGoneRuntimeLendsNothing) {
  auto rt = std::make_unique<Runtime>(RuntimeOptions{1, 1});
  const RuntimeHandle handle = rt->handle();
  rt.reset();
  bool called = false;
  handle.run_here([&] {
    called = true;
    EXPECT_FALSE(RuntimeHandle::lent_here());
    EXPECT_FALSE(handle.try_spawn([]() -> asio::awaitable<int> { co_return 1; }()).ok());
  });
  EXPECT_TRUE(called);
}

// Lending is for threads outside the runtime; a worker awaits instead.
TEST(RuntimeLend, LendingAWorkerThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime rt(RuntimeOptions{1, 1});
        rt.handle().spawn_cpu([h = rt.handle()] { h.run_here([] {}); }).blocking_join();
      },
      ::testing::ExitedWithCode(101), "block_on called on a worker thread");
}

}  // namespace
}  // namespace tarnel
