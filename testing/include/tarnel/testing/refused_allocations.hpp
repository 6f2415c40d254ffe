#pragma once
// The program's `new` and `delete`, replaced for a test binary whose one
// test file includes this: while `refuse_allocations` is set (in a death
// test's child, say), every `new` fails as one does once memory has run out.

#include <atomic>
#include <cstdlib>
#include <new>

namespace tarnel::testing {
inline std::atomic<bool> refuse_allocations{false};
}  // namespace tarnel::testing

void* operator new(std::size_t bytes) {
  if (!tarnel::testing::refuse_allocations.load(std::memory_order_relaxed))
    if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
