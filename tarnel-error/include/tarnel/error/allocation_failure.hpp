#pragma once
// A failed allocation as the exception the runtime turns into a command's
// error: a `std::bad_alloc` that names its size ("memory allocation of 37844
// bytes failed"). Made without allocating. Each thread remembers its last
// one, for a stop that cannot ask the exception (one thrown where no
// exception may pass ends the program before anything catches it).

#include <cstddef>
#include <new>

namespace tarnel {

class AllocationFailed final : public std::bad_alloc {
 public:
  explicit AllocationFailed(std::size_t bytes) noexcept;
  const char* what() const noexcept override { return text_; }

 private:
  char text_[64] = {};
};

// Remembers a failure of `bytes` on this thread, as `AllocationFailed` does,
// and gives back the allocation reserve (allocation_reserve.hpp).
void remember_failed_allocation(std::size_t bytes) noexcept;
// The text of the last failure remembered on this thread, or null.
const char* last_failed_allocation() noexcept;

}  // namespace tarnel
