// A thread outside the runtime that waits for the runtime's work runs that
// work itself: the steps, the blocking calls they start, and the wake that
// ends its wait.

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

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
  ~BusyWorker() {
    released = true;
    std::move(task).blocking_join();
  }
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  Task<void> task;
};

// With the only worker busy until the end, work queued for a free worker
// and the blocking call it starts can only run on the helping thread; had
// they waited for the worker or the blocking pool, the test hangs or the
// threads differ.
TEST(RuntimeHelp, AHelperRunsQueuedWorkAndTheBlockingCallsItStarts) {
  Runtime rt(RuntimeOptions{1, 4});
  const RuntimeHandle handle = rt.handle();
  BusyWorker busy(handle);
  std::thread::id stepped_on;
  std::thread::id blocked_on;
  auto work = [&]() -> asio::awaitable<int> {
    stepped_on = std::this_thread::get_id();
    Task<int> read = RuntimeHandle::find()->spawn_blocking([&] {
      blocked_on = std::this_thread::get_id();
      return 3;
    });
    const int value = co_await read.join();
    co_return value + 1;
  };
  Task<int> task = handle.spawn_cpu(work());
  EXPECT_TRUE(handle.help_until([&] { return task.is_finished(); }));
  EXPECT_EQ(stepped_on, std::this_thread::get_id());
  EXPECT_EQ(blocked_on, std::this_thread::get_id());
  EXPECT_EQ(task.blocking_join(), 4);
}

// A helper with nothing to run sleeps until told that what it waits for may
// have come: a lost wake hangs the test.
TEST(RuntimeHelp, AHelperWithNothingToRunWakesWhenToldToLookAgain) {
  Runtime rt(RuntimeOptions{2, 2});
  const RuntimeHandle handle = rt.handle();
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> arrived{false};
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
      arrived = true;
      handle.wake_helpers();
    });
    EXPECT_TRUE(handle.help_until([&] { return arrived.load(); }));
    sender.join();
  }
}

// A job queued while the helper sleeps wakes the helper, not only a worker:
// with the only worker busy it is the helper that runs it.
TEST(RuntimeHelp, WorkQueuedWhileAHelperSleepsWakesIt) {
  Runtime rt(RuntimeOptions{1, 2});
  const RuntimeHandle handle = rt.handle();
  BusyWorker busy(handle);
  std::atomic<bool> ran{false};
  std::thread spawner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    handle.spawn_cpu([&] { ran = true; }).detach();
  });
  EXPECT_TRUE(handle.help_until([&] { return ran.load(); }));
  spawner.join();
}

// A runtime that shuts down sends its helpers back to wait their own way,
// and one that is gone takes none.
TEST(RuntimeHelp, AHelperLeavesWhenItsRuntimeShutsDown) {
  auto rt = std::make_unique<Runtime>(RuntimeOptions{1, 1});
  const RuntimeHandle handle = rt->handle();
  std::atomic<bool> helping{false};
  std::atomic<bool> helped{true};
  std::thread helper([&] {
    helped = handle.help_until([&] {
      helping = true;
      return false;
    });
  });
  while (!helping.load()) std::this_thread::yield();
  rt.reset();
  helper.join();
  EXPECT_FALSE(helped.load());
  EXPECT_FALSE(handle.help_until([] { return false; }));
}

// Helping is for threads outside the runtime; a worker awaits instead.
TEST(RuntimeHelp, HelpingOnAWorkerThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime rt(RuntimeOptions{1, 1});
        rt.handle().spawn_cpu([h = rt.handle()] { (void)h.help_until([] { return true; }); }).blocking_join();
      },
      ::testing::ExitedWithCode(101), "block_on called on a worker thread");
}

}  // namespace
}  // namespace tarnel
