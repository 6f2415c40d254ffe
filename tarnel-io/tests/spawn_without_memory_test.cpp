// Spawning a task where an allocation fails: the failure is the spawn's
// exception, never a crash; nor does the runtime's own thread that starts
// workers crash the program when it finds no memory.
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tarnel/error/allocation_fallback.hpp>

#include "failing_allocation.hpp"
#include "io_test_util.hpp"
#include "tarnel/io/channel.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel::test {
thread_local constinit int allocations_left = -1;
}  // namespace tarnel::test

namespace {
using tarnel::test::allocations_left;

// While set, every allocation of the runtime's watch thread fails; counted.
std::atomic<bool> watch_allocations_fail{false};
std::atomic<int> failed_on_the_watch{0};

bool on_the_watch() {
  char name[16] = {};
  return ::prctl(PR_GET_NAME, name) == 0 && std::strcmp(name, "tn-watch") == 0;
}
}  // namespace

// As the program's allocator does: a failed allocation may be served from the
// fallback area, and freed goes back to it.
void* operator new(std::size_t bytes) {
  bool fail = allocations_left == 0;
  if (allocations_left > 0) --allocations_left;
  if (watch_allocations_fail.load(std::memory_order_relaxed) && on_the_watch()) {
    failed_on_the_watch.fetch_add(1);
    fail = true;
  }
  if (!fail)
    if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
  if (void* memory = tarnel::allocation_fallback(bytes)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
void operator delete(void* memory) noexcept {
  if (!tarnel::release_fallback_memory(memory)) std::free(memory);
}
void operator delete[](void* memory) noexcept { ::operator delete(memory); }
void operator delete(void* memory, std::size_t) noexcept { ::operator delete(memory); }
void operator delete[](void* memory, std::size_t) noexcept { ::operator delete(memory); }

namespace tarnel {
namespace {

using test::FailingAllocation;

asio::awaitable<int> value_of(int value) { co_return value; }

// Spawns `value_of(value)` while `allowed` allocations of this thread
// succeed; none when the spawn threw. `spared`: the spawn needed fewer.
std::optional<Task<int>> spawn_allowing(const RuntimeHandle& handle, int value, int allowed, bool& spared) {
  try {
    const FailingAllocation failing(allowed);
    Task<int> task = handle.spawn(value_of(value));
    spared = allocations_left > 0;
    return task;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

asio::awaitable<std::optional<Task<int>>> spawn_on_worker(RuntimeHandle handle, int value, int allowed,
                                                          bool& spared) {
  co_return spawn_allowing(handle, value, allowed, spared);
}

// Each allocation of a spawn in turn fails, until one needs fewer than
// allowed: the spawn throws, or the task runs. The strand made for it must
// not be freed half-made, nor the frames of a failed one sent off to be
// unwound through memory that is not there. The test's thread queues the
// task's first step; a worker runs it inline, inside the spawn, and hands
// the strand on as the task ends.
TEST(SpawnWithoutMemory, EachFailedAllocationOfASpawnIsItsException) {
  Runtime rt(RuntimeOptions{2});
  for (const bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "spawned on a worker" : "spawned on the test's thread");
    bool spared = false;
    for (int allowed = 0; !spared; ++allowed) {
      ASSERT_LT(allowed, 64) << "a spawn that does not end allocating";
      SCOPED_TRACE(allowed);
      std::optional<Task<int>> task =
          on_worker ? block_on(rt.handle(), spawn_on_worker(rt.handle(), allowed, allowed, spared))
                    : spawn_allowing(rt.handle(), allowed, allowed, spared);
      if (task) {
        EXPECT_EQ(task->blocking_join(), allowed);
      }
    }
  }
}

// The watch thread, starting a worker for a job queued behind busy ones,
// finds no memory for it: nothing past that thread could catch the failure,
// so the watch gives up, and the program goes on with the workers it has.
// Again while a held job that began late started a worker, which took the
// job before the watch had to.
TEST(SpawnWithoutMemory, AWatchWithoutMemoryForAWorkerLeavesTheWorkToThoseThatRun) {
  constexpr std::size_t kFirstWorkers = io_detail::RuntimeState::kFirstWorkers;
  failed_on_the_watch = 0;
  for (int attempt = 0; attempt < 10 && failed_on_the_watch.load() == 0; ++attempt) {
    Runtime rt(RuntimeOptions{4, 4});
    const RuntimeHandle handle = rt.handle();
    // The first workers idle before they are held, so that they begin the
    // holding jobs at once, not late.
    EXPECT_EQ(block_on(handle, value_of(42)), 42);
    watch_allocations_fail = true;
    std::atomic<bool> let_go{false};
    std::atomic<bool> behind_ran{false};
    std::vector<Task<void>> held = test::hold_workers(handle, kFirstWorkers, [&] { return let_go.load(); });
    Task<void> behind = handle.spawn_cpu([&] { behind_ran = true; });
    // A minute at most, so that a watch that never tries fails the test
    // instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (failed_on_the_watch.load() == 0 && !behind_ran.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    watch_allocations_fail = false;
    let_go = true;
    std::move(behind).blocking_join();
    for (Task<void>& job : held) std::move(job).blocking_join();
    EXPECT_EQ(handle.spawn_cpu([] { return 8; }).blocking_join(), 8);
  }
  EXPECT_GT(failed_on_the_watch.load(), 0) << "the watch never tried to start a worker";
}

// A receiver dropped with values still queued where no allocation succeeds
// (a column's stream dropped as another's failure unwinds): the values go,
// and letting them go needs no memory, which in a destructor would end the
// program.
TEST(DroppingWithoutMemory, AReceiverLetsItsQueuedValuesGo) {
  auto [tx, rx] = channel<std::string>(4);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(tx.try_send(std::string(100, 'a')), TrySend::Sent);
  {
    const FailingAllocation failing(0);
    { const Receiver<std::string> dropped = std::move(rx); }
  }
  EXPECT_EQ(tx.try_send("x"), TrySend::Closed);
}

asio::awaitable<int> first_of(Receiver<int> rx) {
  auto first = co_await rx.recv();
  co_return first.value_or(-1);
}

// A runtime dropped where no allocation succeeds (as a failed command's
// error unwinds) while its tasks still wait: each is cancelled and unwinds,
// and the shutdown needs no memory, which in a destructor would end the
// program.
TEST(DroppingWithoutMemory, ARuntimeCancelsItsWaitingTasks) {
  auto [tx, rx] = channel<int>(1);
  std::optional<Task<int>> waiting;
  {
    std::optional<Runtime> rt(std::in_place, RuntimeOptions{2});
    // Started as the spawn returns, and waiting for a value that never comes.
    waiting.emplace(rt->handle().spawn(first_of(std::move(rx))));
    const FailingAllocation failing(0);
    rt.reset();
  }
  EXPECT_EQ(tx.try_send(2), TrySend::Closed);
}

}  // namespace
}  // namespace tarnel
