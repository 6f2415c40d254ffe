#pragma once
// The allocator of this test binary (spawn_without_memory_test.cpp) makes
// one allocation of a thread fail on demand.

namespace tarnel::test {

// The number of this thread's allocations still allowed before one fails;
// negative: none fails.
extern thread_local constinit int allocations_left;

// Fails this thread's allocation after the next `allowed`, until it goes.
struct FailingAllocation {
  explicit FailingAllocation(int allowed) { allocations_left = allowed; }
  ~FailingAllocation() { allocations_left = -1; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

}  // namespace tarnel::test
