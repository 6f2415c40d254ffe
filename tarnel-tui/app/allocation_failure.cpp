// The program's allocations: one that fails throws a `std::bad_alloc` that
// names its size, so that a report of it says what failed ("memory
// allocation of 68719477024 bytes failed"), not only that something did.
// The rest is what the C++ library does: malloc, and the new-handler's turn
// before giving up. The sanitizer's build keeps the sanitizer's own, which
// checks that each allocation is freed the way it was made.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>

#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/error/allocation_fallback.hpp"
#include "tarnel/error/allocation_reserve.hpp"

#if !defined(__SANITIZE_ADDRESS__)

namespace {

using tarnel::AllocationFailed;

template <class Allocate>
void* allocate_or_throw(std::size_t bytes, std::size_t alignment, Allocate allocate) {
  for (;;) {
    if (void* memory = allocate(bytes == 0 ? 1 : bytes)) return memory;
    // Failing while an exception is handled, it is most likely the error of
    // an earlier failure on its way out (DuckDB's executor ends the program
    // when it cannot make it): that one takes the reserve's room. Any other
    // failure leaves the room to the error it raises.
    if (std::current_exception() != nullptr && tarnel::release_allocation_reserve()) continue;
    if (void* memory = tarnel::allocation_fallback(bytes, alignment)) return memory;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      // Remembered first: with no memory for its exception either, the
      // program ends by `std::terminate`, whose handler names it from here.
      tarnel::remember_failed_allocation(bytes);
      throw AllocationFailed(bytes);
    }
    handler();
  }
}

void* allocate_aligned(std::size_t bytes, std::align_val_t alignment) {
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  return allocate_or_throw(bytes, align, [align](std::size_t n) -> void* {
    void* memory = nullptr;
    return ::posix_memalign(&memory, align, n) == 0 ? memory : nullptr;
  });
}

}  // namespace

void* operator new(std::size_t bytes) {
  return allocate_or_throw(bytes, alignof(std::max_align_t), [](std::size_t n) { return std::malloc(n); });
}
void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
void* operator new(std::size_t bytes, std::align_val_t alignment) { return allocate_aligned(bytes, alignment); }
void* operator new[](std::size_t bytes, std::align_val_t alignment) { return allocate_aligned(bytes, alignment); }

// Asio takes the memory of its handlers and coroutine frames from here, and
// throws a bare `std::bad_alloc` when there is none, at times where no
// exception may pass: the stop that follows says what failed from this.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept {
  void* memory = nullptr;
  const int failed = ::posix_memalign(&memory, std::max(alignment, sizeof(void*)), bytes);
  if (failed == 0) return memory;
  if (failed == ENOMEM) tarnel::remember_failed_allocation(bytes);
  errno = failed;
  return nullptr;
}

namespace {
void release(void* memory) noexcept {
  if (!tarnel::release_fallback_memory(memory)) std::free(memory);
}
}  // namespace

void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }

#endif
