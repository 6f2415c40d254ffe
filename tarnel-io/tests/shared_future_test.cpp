/*
 * Tests a future whose one computation is shared by many handles and awaiters. The computation
 * starts with the first await or an explicit start, runs once, and its result or error goes to
 * everyone who asks. The tests hold it at a gate or watch for the destruction of its coroutine
 * frame, which makes start, cancellation and completion observable without relying on timing.
 * Handles and pending awaitables keep the computation alive, while weak handles do not.
 */
#include "tarnel/io/shared_future.hpp"

#include <atomic>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "io_test_util.hpp"

namespace tarnel {
namespace {

using test::FrameWatch;
using test::sleep_ms;

using SharedFutureTest = test::RuntimeTest;

// Both parameters are taken by value so that the coroutine frame owns them for as long as it is
// suspended. The count rises when the body first runs, not when the coroutine is created, and a
// gate whose sender is gone gives an error instead of a value.
asio::awaitable<TarnelResult<int>> counted(std::shared_ptr<std::atomic<int>> runs, OneShotReceiver<int> gate) {
  ++*runs;
  std::optional<int> v = co_await gate.recv();
  if (!v) co_return TarnelError::other("gate closed");
  co_return *v;
}

TEST_F(SharedFutureTest, LazyAndComputedOnceForManyAwaiters) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto [gate_tx, gate_rx] = oneshot<int>();
  SharedFuture<int> future(handle, counted(runs, std::move(gate_rx)));
  EXPECT_FALSE(future.is_ready());
  EXPECT_EQ(future.poll(), std::nullopt);
  // Nothing runs before the first await: a later run would be counted below.
  EXPECT_EQ(runs->load(), 0);

  SharedFuture<int> copy = future;
  std::vector<Task<TarnelResult<int>>> waiters;
  // Awaiters alternate between the two handles, four on each, to show that a copy refers to the
  // same computation. None can finish until the gate is sent.
  for (int i = 0; i < 8; ++i) waiters.push_back(handle.spawn((i % 2 ? copy : future).get()));
  gate_tx.send(17);
  for (auto& w : waiters) {
    TarnelResult<int> r = w.blocking_join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 17);
  }
  EXPECT_EQ(runs->load(), 1);
  ASSERT_TRUE(future.poll().has_value());
  // The first star opens the optional that poll returns, the second the result inside it.
  EXPECT_EQ(**future.poll(), 17);
}

TEST_F(SharedFutureTest, NeverStartedWhenNobodyAwaits) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  FrameWatch watch;
  {
    auto [gate_tx, gate_rx] = oneshot<int>();
    SharedFuture<int> future(handle, counted(runs, std::move(gate_rx)));
    SharedFuture<int> copy = future;
  }
  // A started computation would have run on the runtime by the time a later task does.
  EXPECT_EQ(block_on(handle, []() -> asio::awaitable<int> { co_return 1; }()), 1);
  EXPECT_EQ(runs->load(), 0);
}

TEST_F(SharedFutureTest, ErrorsAreSharedByEveryAwaiter) {
  auto failing = []() -> asio::awaitable<TarnelResult<int>> { co_return TarnelError::other("broken segment"); };
  SharedFuture<int> future(handle, failing());
  // The first await runs the computation and the next two read the stored outcome. Each gets an
  // error of kind Shared that wraps the original, whose kind and text stay reachable.
  for (int i = 0; i < 3; ++i) {
    TarnelResult<int> r = block_on(handle, future.get());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Shared);
    EXPECT_NE(r.error().to_string().find("broken segment"), std::string::npos) << r.error().to_string();
    ASSERT_NE(r.error().inner(), nullptr);
    EXPECT_EQ(r.error().inner()->kind(), ErrorKind::Other);
  }
}

TEST_F(SharedFutureTest, CancelledAwaiterLeavesTheComputationToTheOthers) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto [gate_tx, gate_rx] = oneshot<int>();
  SharedFuture<int> future(handle, counted(runs, std::move(gate_rx)));
  FrameWatch watch;
  // The probe is a parameter, so it lives in the awaiter's frame and goes away with it. It is sent
  // only if the await returns.
  auto awaiter = [](SharedFuture<int> f, OneShotSender<int> probe) -> asio::awaitable<TarnelResult<int>> {
    TarnelResult<int> r = co_await f.get();
    probe.send(1);
    co_return r;
  };
  { Task<TarnelResult<int>> cancelled = handle.spawn(awaiter(future, watch.take_probe())); }
  // The gate is still unsent here, so the awaiter cannot have finished by itself; its frame goes
  // because its Task was dropped.
  EXPECT_TRUE(watch.wait_destroyed());
  Task<TarnelResult<int>> other = handle.spawn(future.get());
  gate_tx.send(5);
  TarnelResult<int> r = other.blocking_join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
  // The second awaiter must not have caused another run.
  EXPECT_EQ(runs->load(), 1);
}

TEST_F(SharedFutureTest, DroppingEveryHandleCancelsTheComputation) {
  FrameWatch watch;
  auto forever = [](OneShotSender<int> probe) -> asio::awaitable<TarnelResult<int>> {
    // This sleeps for an hour, so the frame can only vanish in time if the computation is
    // cancelled.
    co_await sleep_ms(3'600'000);
    probe.send(1);
    co_return 0;
  };
  {
    SharedFuture<int> future(handle, forever(watch.take_probe()));
    // Starting without an awaiter leaves this handle as the only one whose loss can cancel the
    // work.
    future.start();
  }
  EXPECT_TRUE(watch.wait_destroyed());
}

TEST_F(SharedFutureTest, ReadyPendingAndWeakHandles) {
  SharedFuture<int> ready = SharedFuture<int>::ready(3);
  EXPECT_TRUE(ready.is_ready());
  EXPECT_EQ(*block_on(handle, ready.get()), 3);

  auto [future, promise] = SharedFuture<int>::pending();
  WeakSharedFuture<int> weak = future.downgrade();
  ASSERT_TRUE(weak.upgrade().has_value());
  EXPECT_TRUE(*weak.upgrade() == future);
  Task<TarnelResult<int>> waiting = handle.spawn(future.get());
  // The waiting task may reach its await before or after this call; it must get 8 either way.
  std::move(promise).complete(8);
  EXPECT_EQ(*waiting.blocking_join(), 8);

  // Destroying a promise that was never completed must give awaiters an error, or the block_on
  // below would wait forever.
  auto [orphan, dropped_promise] = SharedFuture<int>::pending();
  { auto gone = std::move(dropped_promise); }
  TarnelResult<int> r = block_on(handle, orphan.get());
  ASSERT_FALSE(r.ok());

  std::optional<SharedFuture<int>> temporary = SharedFuture<int>::ready(1);
  WeakSharedFuture<int> expired = temporary->downgrade();
  // This drops the last strong handle, after which the weak one can no longer be upgraded.
  temporary.reset();
  EXPECT_FALSE(expired.upgrade().has_value());
}

TEST_F(SharedFutureTest, AnAwaitableOutlivesTheHandleThatMadeIt) {
  // Spawned awaiters may first run after every handle is gone; they hold the
  // computation themselves.
  std::optional<asio::awaitable<TarnelResult<int>>> awaiting;
  std::optional<SharedPromise<int>> promise;
  {
    auto [future, completer] = SharedFuture<int>::pending();
    awaiting.emplace(future.get());
    // The promise has to leave the block too: destroyed there uncompleted, it would turn the
    // expected 5 into an error.
    promise.emplace(std::move(completer));
  }
  std::move(*promise).complete(5);
  TarnelResult<int> r = block_on(handle, std::move(*awaiting));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
}

}  // namespace
}  // namespace tarnel
