#include "tarnel/io/runtime.hpp"

#include "tarnel/io/channel.hpp"
#include "tarnel/io/detail/scheduler.hpp"
#include "tarnel/error/allocation_failure.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tarnel/testing/stops.hpp>

#include "io_test_util.hpp"

namespace tarnel {
namespace {

using test::FrameWatch;
using test::RuntimeTest;
using test::sleep_ms;

asio::awaitable<int> add(int a, int b) { co_return a + b; }

TEST_F(RuntimeTest, SpawnedWorkDeliversItsValue) {
  EXPECT_EQ(block_on(handle, add(2, 3)), 5);
  auto outer = [](RuntimeHandle h) -> asio::awaitable<int> {
    Task<int> a = h.spawn(add(1, 1));
    Task<int> b = h.spawn_cpu([] { return 10; });
    Task<int> c = h.spawn_blocking([] { return 100; });
    auto awaited = co_await a.join() + co_await b.join() + co_await c.join();
    co_return awaited;
  };
  EXPECT_EQ(block_on(handle, outer(handle)), 112);
}

TEST_F(RuntimeTest, VoidWork) {
  std::atomic<int> runs{0};
  auto work = [](std::atomic<int>& n) -> asio::awaitable<void> {
    ++n;
    co_return;
  };
  block_on(handle, work(runs));
  handle.spawn_blocking([&] { ++runs; }).blocking_join();
  EXPECT_EQ(runs.load(), 2);
}

// The runtimes' worker threads of this process, by their name: the threads
// of other parts (a blocking thread of an earlier test still ending) do not count.
std::size_t runtime_workers() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "tn-worker") ++n;
  }
  return n;
}

// The workers before a test, once those of an earlier test's runtime, joined
// but maybe still listed for a moment, have gone.
std::size_t workers_before() {
  std::size_t n = runtime_workers();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::size_t now = runtime_workers();
    if (now >= n) return now;
    n = now;
  }
  return n;
}

constexpr std::size_t kFirstWorkers = io_detail::RuntimeState::kFirstWorkers;

// The workers start with the first use of a handle: a runtime that is made
// and dropped unused costs no threads, and the first work still runs.
TEST(RuntimeStart, WorkersStartWithTheFirstUseOfAHandle) {
  static_assert(kFirstWorkers < 4);
  const std::size_t before = workers_before();
  { Runtime unused(RuntimeOptions{4, 4}); }
  Runtime rt(RuntimeOptions{4, 4});
  RuntimeHandle handle = rt.handle();
  EXPECT_EQ(runtime_workers(), before);
  EXPECT_EQ(block_on(handle, add(20, 22)), 42);
  EXPECT_EQ(runtime_workers(), before + kFirstWorkers);
}

// Asked to, a runtime starts its first workers as it is built, so that a
// thread that cannot start fails the build instead of the first work.
TEST(RuntimeStart, WorkersCanStartWithTheRuntime) {
  const std::size_t before = workers_before();
  Runtime rt(RuntimeOptions{.worker_threads = 4, .max_blocking_threads = 4, .start_workers = true});
  EXPECT_EQ(runtime_workers(), before + kFirstWorkers);
  EXPECT_EQ(block_on(rt.handle(), add(20, 22)), 42);
  EXPECT_EQ(runtime_workers(), before + kFirstWorkers);
}

// Jobs that wait for a worker longer than the runtime's patience start more
// workers, never more than the runtime's most: behind jobs that each sleep
// far longer than that, every job after the first workers' waited.
TEST(RuntimeStart, JobsThatWaitForAWorkerStartMoreUpToTheMost) {
  static_assert(io_detail::RuntimeState::kWorkerPatience <= std::chrono::milliseconds(20));
  const std::size_t before = workers_before();
  Runtime rt(RuntimeOptions{4, 4});
  RuntimeHandle handle = rt.handle();
  std::vector<Task<void>> jobs;
  for (int i = 0; i < 8; ++i)
    jobs.push_back(handle.spawn_cpu([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
  for (Task<void>& job : jobs) std::move(job).blocking_join();
  EXPECT_EQ(runtime_workers(), before + 4);
}

// A job queued behind workers that all stay busy starts one more, though no
// worker ever begins it late: the first workers here are held until it has
// run (or a minute has passed, so that a runtime that never starts one fails
// the test instead of hanging it).
TEST(RuntimeStart, AJobBehindWorkersThatStayBusyStartsAnother) {
  Runtime rt(RuntimeOptions{4, 4});
  RuntimeHandle handle = rt.handle();
  // The first workers idle before they are held, so that they begin the
  // holding jobs at once, not late.
  EXPECT_EQ(block_on(handle, add(20, 22)), 42);
  std::atomic<bool> behind_ran{false};
  std::atomic<bool> let_go_by_the_clock{false};
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::vector<Task<void>> jobs = test::hold_workers(handle, kFirstWorkers, [&] {
    if (behind_ran.load()) return true;
    if (std::chrono::steady_clock::now() < until) return false;
    let_go_by_the_clock.store(true);
    return true;
  });
  handle.spawn_cpu([&] { behind_ran.store(true); }).blocking_join();
  for (Task<void>& job : jobs) std::move(job).blocking_join();
  EXPECT_FALSE(let_go_by_the_clock.load()) << "the job ran only once the busy workers were let go";
}

// A batch of jobs larger than the first workers can take in turn starts
// another worker at once: one of them runs while the first workers are
// still held by jobs that wait for it.
TEST(RuntimeStart, ABatchOfJobsStartsMoreWorkersAtOnce) {
  Runtime rt(RuntimeOptions{4, 4});
  RuntimeHandle handle = rt.handle();
  std::atomic<bool> batch_ran{false};
  std::vector<Task<void>> jobs = test::hold_workers(handle, kFirstWorkers, [&] { return batch_ran.load(); });
  for (std::size_t i = 0; i <= io_detail::RuntimeState::kBacklogPerWorker * kFirstWorkers; ++i)
    jobs.push_back(handle.spawn_cpu([&] { batch_ran.store(true); }));
  for (Task<void>& job : jobs) std::move(job).blocking_join();
  EXPECT_TRUE(batch_ran.load());
}

// With one worker, a coroutine that starts inline has run its first steps by
// the time spawn returns; one queued by spawn_cpu waits for the caller to yield.
TEST(RuntimeStart, SpawnStartsInlineAndSpawnCpuQueues) {
  Runtime rt(RuntimeOptions{1, 1});
  auto mark = [](bool& started) -> asio::awaitable<int> {
    started = true;
    co_return 7;
  };
  auto caller = [&](RuntimeHandle h, bool queued) -> asio::awaitable<std::pair<bool, int>> {
    bool started = false;
    Task<int> task = queued ? h.spawn_cpu(mark(started)) : h.spawn(mark(started));
    const bool started_at_once = started;
    const int value = co_await task.join();
    EXPECT_TRUE(started);
    co_return std::pair{started_at_once, value};
  };
  EXPECT_EQ(block_on(rt.handle(), caller(rt.handle(), false)), std::pair(true, 7));
  EXPECT_EQ(block_on(rt.handle(), caller(rt.handle(), true)), std::pair(false, 7));
}

// A job a worker forks while it stays busy is taken by another worker: the
// busy job only ends once the forked one has run, so one left behind hangs
// the test.
TEST(RuntimeScheduling, WorkForkedByABusyWorkerIsTakenByAnother) {
  Runtime rt(RuntimeOptions{2, 1});
  std::atomic<bool> forked_ran{false};
  Task<void> forks = rt.handle().spawn_cpu([&] {
    Task<void> forked = RuntimeHandle::find()->spawn_cpu([&] { forked_ran = true; });
    while (!forked_ran.load()) std::this_thread::yield();
    std::move(forked).detach();
  });
  std::move(forks).blocking_join();
  EXPECT_TRUE(forked_ran.load());
}

// Jobs a busy worker forks spread over the sleeping workers: a thief that
// takes one of them wakes the next for what is left, and so on. The forked
// jobs each wait until all have begun, so one left queued behind the busy
// worker, with every worker started and the others asleep, hangs the test.
TEST(RuntimeScheduling, ForkedJobsLeftBehindAThiefAreTakenByTheNext) {
  constexpr std::size_t kWorkers = kFirstWorkers + 2;
  Runtime rt(RuntimeOptions{kWorkers, 1});
  RuntimeHandle handle = rt.handle();
  {
    // Holding the first workers, a batch starts the rest.
    std::atomic<std::size_t> holding{0};
    std::atomic<bool> release{false};
    std::vector<Task<void>> jobs;
    for (std::size_t i = 0; i < kWorkers; ++i) {
      jobs.push_back(handle.spawn_cpu([&] {
        ++holding;
        while (!release.load()) std::this_thread::yield();
      }));
    }
    for (std::size_t i = 0; i <= io_detail::RuntimeState::kBacklogPerWorker * kWorkers; ++i)
      jobs.push_back(handle.spawn_cpu([] {}));
    while (holding.load() < kWorkers) std::this_thread::yield();
    release = true;
    for (Task<void>& job : jobs) std::move(job).blocking_join();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the others fall asleep
  constexpr std::size_t kForked = kWorkers - 1;
  std::atomic<std::size_t> begun{0};
  Task<void> forks = handle.spawn_cpu([&] {
    std::vector<Task<void>> forked;
    for (std::size_t i = 0; i < kForked; ++i) {
      forked.push_back(RuntimeHandle::find()->spawn_cpu([&] {
        ++begun;
        while (begun.load() < kForked) std::this_thread::yield();
      }));
    }
    while (begun.load() < kForked) std::this_thread::yield();
    for (Task<void>& job : forked) std::move(job).detach();
  });
  std::move(forks).blocking_join();
  EXPECT_EQ(begun.load(), kForked);
}

// Coroutines that one busy step makes ready in bulk are not all left to that
// worker: the step waits for one of them, so a backlog that wakes no other
// worker hangs the test.
TEST(RuntimeScheduling, ABacklogReadiedByABusyStepIsTakenByAnother) {
  Runtime rt(RuntimeOptions{2, 1});
  RuntimeHandle handle = rt.handle();
  std::atomic<int> ran{0};
  auto receive = [](Receiver<int> rx, std::atomic<int>& count) -> asio::awaitable<void> {
    (void)co_await rx.recv();
    ++count;
  };
  std::vector<Sender<int>> senders;
  std::vector<Task<void>> receivers;
  for (std::size_t i = 0; i < io_detail::Scheduler::kBacklog; ++i) {
    auto [tx, rx] = channel<int>(1);
    senders.push_back(std::move(tx));
    receivers.push_back(handle.spawn_cpu(receive(std::move(rx), ran)));
  }
  auto wake_all = [](std::vector<Sender<int>> all, std::atomic<int>& count) -> asio::awaitable<void> {
    co_await sleep_ms(20);  // every receiver waits, and the other worker sleeps
    for (Sender<int>& tx : all) (void)tx.try_send(1);
    while (count.load() == 0) std::this_thread::yield();
  };
  block_on(handle, wake_all(std::move(senders), ran));
  for (Task<void>& receiver : receivers) std::move(receiver).blocking_join();
  EXPECT_EQ(ran.load(), static_cast<int>(io_detail::Scheduler::kBacklog));
}

// What a long step leaves behind its worker's next job is taken by another
// worker: that next job waits for the one queued behind it, so a worker that
// kept both to itself hangs the test.
TEST(RuntimeScheduling, WorkLeftBehindALongStepIsTakenByAnother) {
  Runtime rt(RuntimeOptions{2, 1});
  RuntimeHandle handle = rt.handle();
  std::atomic<bool> behind_ran{false};
  auto set_flag = [](Receiver<int> rx, std::atomic<bool>& flag) -> asio::awaitable<void> {
    (void)co_await rx.recv();
    flag = true;
  };
  auto wait_for_flag = [](Receiver<int> rx, std::atomic<bool>& flag) -> asio::awaitable<void> {
    (void)co_await rx.recv();
    while (!flag.load()) std::this_thread::yield();
  };
  auto [behind_tx, behind_rx] = channel<int>(1);
  auto [next_tx, next_rx] = channel<int>(1);
  Task<void> behind = handle.spawn_cpu(set_flag(std::move(behind_rx), behind_ran));
  Task<void> next = handle.spawn_cpu(wait_for_flag(std::move(next_rx), behind_ran));
  auto long_step = [](Sender<int> first, Sender<int> second) -> asio::awaitable<void> {
    co_await sleep_ms(20);  // both receivers wait, and the other worker sleeps
    (void)first.try_send(1);   // queued behind the second: the worker takes the second next
    (void)second.try_send(2);
    const auto until = std::chrono::steady_clock::now() + 20 * io_detail::Scheduler::kSpin;
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  block_on(handle, long_step(std::move(behind_tx), std::move(next_tx)));
  std::move(next).blocking_join();
  std::move(behind).blocking_join();
  EXPECT_TRUE(behind_ran.load());
}

// A worker whose task keeps making its own next step ready still takes work
// queued from outside now and then: with one worker, the outside work ends
// the loop.
TEST(RuntimeScheduling, WorkFromOutsideIsNotStarvedByAWorkersOwnSteps) {
  Runtime rt(RuntimeOptions{1, 1});
  RuntimeHandle handle = rt.handle();
  std::atomic<bool> stop{false};
  auto spin = [](std::atomic<bool>& until) -> asio::awaitable<int> {
    int steps = 0;
    while (!until.load()) {
      co_await asio::defer(co_await asio::this_coro::executor, asio::use_awaitable);
      ++steps;
    }
    co_return steps;
  };
  Task<int> spinning = handle.spawn(spin(stop));
  auto set = [](std::atomic<bool>& flag) -> asio::awaitable<void> {
    flag = true;
    co_return;
  };
  block_on(handle, set(stop));
  EXPECT_GT(spinning.blocking_join(), 0);
}

TEST_F(RuntimeTest, ExceptionsBecomeErrorsOfResultTasks) {
  auto throwing = []() -> asio::awaitable<TarnelResult<int>> {
    throw std::runtime_error("boom");
    co_return 1;
  };
  TarnelResult<int> result = block_on(handle, throwing());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::External);
  EXPECT_NE(result.error().to_string().find("boom"), std::string::npos);

  TarnelResult<int> blocking =
      handle.spawn_blocking([]() -> TarnelResult<int> { throw std::runtime_error("disk"); }).blocking_join();
  ASSERT_FALSE(blocking.ok());
}

// Work whose type cannot carry an error: what it threw stops the program at
// the join, naming it; but a failed allocation goes on at the join, as if the
// joiner's own had failed: a joiner that carries an error makes it its error,
// a blocking one receives the exception.
TEST_F(RuntimeTest, JoiningWorkThatThrewWithoutAResultTypeStopsWithWhatItThrew) {
  // The child runs a fresh copy of the program: forking while runtime threads
  // hold locks can hang it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_STOPS(
      {
        Runtime rt(RuntimeOptions{1, 1});
        rt.handle().spawn_blocking([]() -> int { throw std::runtime_error("x"); }).blocking_join();
      },
      "Runtime dropped task without completing it, likely it panicked: x");

  auto failing = []() -> asio::awaitable<int> {
    throw AllocationFailed(688);
    co_return 1;
  };
  auto joining = [&]() -> asio::awaitable<TarnelResult<int>> {
    auto value = co_await handle.spawn(failing()).join();
    co_return value;
  };
  const TarnelResult<int> joined = block_on(handle, joining());
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().to_string(), "External error: memory allocation of 688 bytes failed");
  EXPECT_THROW(handle.spawn_cpu([]() -> int { throw std::bad_alloc(); }).blocking_join(), std::bad_alloc);
}

// A task that ends without a value (its work cancelled, or left without
// memory even for its error) is an error to join when its type carries one.
TEST_F(RuntimeTest, AResultTaskLeftWithoutAValueJoinsAsAnError) {
  auto forever = []() -> asio::awaitable<TarnelResult<int>> {
    co_await sleep_ms(3'600'000);
    co_return 1;
  };
  Task<TarnelResult<int>> blocking = handle.spawn(forever());
  blocking.abort();
  const TarnelResult<int> joined = blocking.blocking_join();
  ASSERT_FALSE(joined.ok());
  EXPECT_NE(joined.error().to_string().find("Runtime dropped task without completing it"), std::string::npos);

  Task<TarnelResult<int>> awaited = handle.spawn(forever());
  awaited.abort();
  auto join = [](Task<TarnelResult<int>>& task) -> asio::awaitable<TarnelResult<int>> {
    TarnelResult<int> joined = co_await task.join();
    co_return joined;
  };
  EXPECT_FALSE(block_on(handle, join(awaited)).ok());
}

TEST_F(RuntimeTest, DroppingATaskCancelsItsCoroutine) {
  FrameWatch watch;
  auto forever = [](OneShotSender<int> probe) -> asio::awaitable<int> {
    co_await sleep_ms(3'600'000);
    probe.send(1);
    co_return 0;
  };
  { Task<int> task = handle.spawn(forever(watch.take_probe())); }
  EXPECT_TRUE(watch.wait_destroyed());
}

TEST_F(RuntimeTest, DetachedWorkRunsToItsEnd) {
  auto [tx, rx] = oneshot<int>();
  auto work = [](OneShotSender<int> out) -> asio::awaitable<void> {
    co_await sleep_ms(5);
    out.send(7);
  };
  handle.spawn(work(std::move(tx))).detach();
  EXPECT_EQ(rx.blocking_recv(), 7);

  // A callable detached before it started still runs.
  Runtime rt(RuntimeOptions{1, 1});
  auto [gate_tx, gate_rx] = oneshot<int>();
  Task<int> busy = rt.handle().spawn_blocking([rx = std::move(gate_rx)]() mutable { return *rx.blocking_recv(); });
  auto [ran_tx, ran_rx] = oneshot<int>();
  rt.handle().spawn_blocking([tx = std::move(ran_tx)]() mutable { tx.send(8); }).detach();
  gate_tx.send(1);
  EXPECT_EQ(busy.blocking_join(), 1);
  EXPECT_EQ(ran_rx.blocking_recv(), 8);
}

TEST_F(RuntimeTest, BlockingWorkDroppedBeforeItStartsIsNeverCalled) {
  Runtime rt(RuntimeOptions{1, 1});  // one blocking thread
  auto [gate_tx, gate_rx] = oneshot<int>();
  auto [started_tx, started_rx] = oneshot<int>();
  Task<int> busy = rt.handle().spawn_blocking([&, rx = std::move(gate_rx), s = std::move(started_tx)]() mutable {
    s.send(1);
    return *rx.blocking_recv();
  });
  ASSERT_EQ(started_rx.blocking_recv(), 1);
  std::atomic<bool> called{false};
  { Task<int> dropped = rt.handle().spawn_blocking([&] { called = true; return 0; }); }
  gate_tx.send(3);
  EXPECT_EQ(busy.blocking_join(), 3);
  // The pool runs jobs in order: once a later job ran, the dropped one was skipped.
  EXPECT_EQ(rt.handle().spawn_blocking([] { return 4; }).blocking_join(), 4);
  EXPECT_FALSE(called.load());
}

TEST_F(RuntimeTest, FindKnowsTheRuntimeOfItsThread) {
  EXPECT_FALSE(RuntimeHandle::find().has_value());
  auto look = []() -> asio::awaitable<std::optional<RuntimeHandle>> { co_return RuntimeHandle::find(); };
  std::optional<RuntimeHandle> found = block_on(handle, look());
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found == handle);
  std::optional<RuntimeHandle> from_pool = handle.spawn_blocking([] { return RuntimeHandle::find(); }).blocking_join();
  ASSERT_TRUE(from_pool.has_value());
  EXPECT_TRUE(*from_pool == handle);
}

TEST(RuntimeLifetime, HandleOfAGoneRuntimeStops) {
  std::optional<RuntimeHandle> handle;
  {
    Runtime rt(RuntimeOptions{1, 1});
    handle = rt.handle();
    EXPECT_TRUE(handle->is_alive());
  }
  EXPECT_FALSE(handle->is_alive());
  // The child runs a fresh copy of the program: forking while runtime threads
  // hold locks can hang it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_STOPS(handle->spawn(add(1, 2)).detach(),
               "Other error: Attempted to use a Handle after its runtime was dropped");
}

// The engine's threads may finish a statement after the runtime is gone:
// they get an error, and the work they meant to start never runs.
TEST(RuntimeLifetime, TrySpawnRefusesOnAGoneRuntime) {
  std::optional<RuntimeHandle> handle;
  {
    Runtime rt(RuntimeOptions{1, 1});
    handle = rt.handle();
    TarnelResult<Task<int>> live = handle->try_spawn(add(2, 3));
    ASSERT_TRUE(live.ok()) << live.error().to_string();
    EXPECT_EQ(std::move(live).value().blocking_join(), 5);
  }
  std::atomic<bool> ran = false;
  auto mark = [](std::atomic<bool>& flag) -> asio::awaitable<void> {
    flag = true;
    co_return;
  };
  TarnelResult<Task<void>> refused = handle->try_spawn(mark(ran));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: the runtime has shut down; no new work starts");
  EXPECT_FALSE(ran);
}

TEST(RuntimeLifetime, BlockOnAWorkerThreadStops) {
  auto nested = [](RuntimeHandle h) -> asio::awaitable<int> { co_return block_on(h, add(1, 2)); };
  EXPECT_EXIT(
      {
        Runtime rt(RuntimeOptions{1, 1});
        (void)block_on(rt.handle(), nested(rt.handle()));
      },
      ::testing::ExitedWithCode(101), "block_on called on a worker thread");
}

TEST(RuntimeLifetime, ShutdownCancelsParkedTasksAndBlockingJoins) {
  FrameWatch watch;
  auto [tx, rx] = oneshot<int>();
  std::optional<TarnelResult<int>> outside;
  std::optional<Runtime> rt;
  rt.emplace(RuntimeOptions{2, 2});
  // Parked on a channel whose sender the test keeps.
  auto waits = [](OneShotReceiver<int> r, OneShotSender<int> probe) -> asio::awaitable<int> {
    auto v = co_await r.recv();
    probe.send(1);
    co_return v.value_or(0);
  };
  rt->handle().spawn(waits(std::move(rx), watch.take_probe())).detach();
  // A thread outside the runtime blocks on work that never ends.
  auto [started_tx, started_rx] = oneshot<int>();
  std::thread outsider([&, h = rt->handle(), s = std::move(started_tx)]() mutable {
    auto never = [](OneShotSender<int> started) -> asio::awaitable<TarnelResult<int>> {
      started.send(1);
      co_await sleep_ms(3'600'000);
      co_return 0;
    };
    outside.emplace(block_on(h, never(std::move(s))));
  });
  ASSERT_EQ(started_rx.blocking_recv(), 1);
  rt.reset();
  outsider.join();
  EXPECT_TRUE(watch.wait_destroyed());
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(outside->ok());
  EXPECT_TRUE(tx.is_closed());
}

// Tasks spawned from outside while the runtime shuts down: the shutdown
// cancels each it finds started, a spawn that finds it begun cancels its own,
// and the shutdown ends.
TEST(RuntimeLifetime, TasksSpawnedDuringTheShutdownAreCancelled) {
  auto sleeps = []() -> asio::awaitable<TarnelResult<int>> {
    co_await sleep_ms(3'600'000);
    co_return 0;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::optional<Runtime> rt;
    rt.emplace(RuntimeOptions{2});
    std::atomic<int> spawned{0};
    std::thread spawner([&, handle = rt->handle()] {
      for (;;) {
        TarnelResult<Task<TarnelResult<int>>> task = handle.try_spawn(sleeps());
        if (!task.ok()) return;
        std::move(*task).detach();
        spawned.fetch_add(1, std::memory_order_relaxed);
      }
    });
    while (spawned.load(std::memory_order_relaxed) < 50) std::this_thread::yield();
    rt.reset();  // does not hang
    spawner.join();
  }
}

TEST(RuntimeLifetime, BlockingWorkThatWaitsOnTheRuntimeDuringShutdownGetsAnError) {
  std::optional<Runtime> rt;
  rt.emplace(RuntimeOptions{2, 2});
  RuntimeHandle handle = rt->handle();
  auto [gate_tx, gate_rx] = oneshot<int>();
  auto [out_tx, out_rx] = oneshot<bool>();
  auto [started_tx, started_rx] = oneshot<int>();
  handle
      .spawn_blocking([handle, gate = std::move(gate_rx), out = std::move(out_tx),
                       started = std::move(started_tx)]() mutable {
        started.send(1);
        gate.blocking_recv();
        auto work = []() -> asio::awaitable<TarnelResult<int>> { co_return 1; };
        out.send(block_on(handle, work()).ok());
      })
      .detach();
  ASSERT_EQ(started_rx.blocking_recv(), 1);  // queued blocking work is dropped by a shutdown
  std::thread dropper([&] { rt.reset(); });
  while (handle.is_alive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gate_tx.send(1);
  dropper.join();  // does not hang
  EXPECT_EQ(out_rx.blocking_recv(), false);
}

}  // namespace
}  // namespace tarnel
