// Spawning a task where an allocation fails: the failure is the spawn's
// exception, never a crash.
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

#include <gtest/gtest.h>
#include <tarnel/error/allocation_fallback.hpp>

#include "tarnel/io/channel.hpp"
#include "tarnel/io/runtime.hpp"

namespace {
// The number of this thread's allocations still allowed before one fails;
// negative: none fails.
thread_local constinit int allocations_left = -1;
}  // namespace

// As the program's allocator does: a failed allocation may be served from the
// fallback area, and freed goes back to it.
void* operator new(std::size_t bytes) {
  const bool fail = allocations_left == 0;
  if (allocations_left > 0) --allocations_left;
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

// Fails this thread's allocation after the next `allowed`, until it goes.
struct FailingAllocation {
  explicit FailingAllocation(int allowed) { allocations_left = allowed; }
  ~FailingAllocation() { allocations_left = -1; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

asio::awaitable<int> wait_for(OneShotReceiver<int> rx) {
  std::optional<int> value = co_await rx.recv();
  co_return value.value_or(-1);
}

// Each allocation of a spawn in turn fails: the spawn throws, or the task
// runs; the strand made for it must not be freed half-made.
TEST(SpawnWithoutMemory, EachFailedAllocationOfASpawnIsItsException) {
  Runtime rt(RuntimeOptions{2});
  for (int allowed = 0; allowed < 8; ++allowed) {
    SCOPED_TRACE(allowed);
    auto [tx, rx] = oneshot<int>();
    std::optional<Task<int>> task;
    try {
      const FailingAllocation failing(allowed);
      task.emplace(rt.handle().spawn(wait_for(std::move(rx))));
    } catch (const std::bad_alloc&) {
      continue;
    }
    tx.send(allowed);
    EXPECT_EQ(task->blocking_join(), allowed);
  }
}

}  // namespace
}  // namespace tarnel
