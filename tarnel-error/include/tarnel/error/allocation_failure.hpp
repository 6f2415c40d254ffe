#pragma once
// A failed allocation as the exception the runtime turns into a command's
// error: a `std::bad_alloc` that names its size ("memory allocation of 37844
// bytes failed"). Made without allocating. Each thread remembers its last
// one, for a stop that cannot ask the exception (one thrown where no
// exception may pass ends the program before anything catches it); the
// process remembers the sizes of its last failures, whatever thread they
// failed on, for a report that meets the text of one.

#include <cstddef>
#include <new>
#include <optional>
#include <string>

namespace tarnel {

class TarnelError;

class AllocationFailed final : public std::bad_alloc {
 public:
  explicit AllocationFailed(std::size_t bytes) noexcept;
  const char* what() const noexcept override { return text_; }

 private:
  char text_[64] = {};
};

// Remembers a failure of `bytes` on this thread and in the process, as
// `AllocationFailed` does, and gives back the allocation reserve
// (allocation_reserve.hpp).
void remember_failed_allocation(std::size_t bytes) noexcept;
// The text of the last failure remembered on this thread, or null.
const char* last_failed_allocation() noexcept;
// Whether an allocation of `bytes` failed in this process, on any thread
// (one of the last 1,024 sizes that failed), since failures were last
// forgotten. A text that only says so, a value of a file or of a statement,
// is not a failure.
bool allocation_of_failed(std::size_t bytes) noexcept;
// The size of the last failure remembered in the process, on any thread,
// since failures were last forgotten.
std::optional<std::size_t> latest_failed_allocation() noexcept;
// The failures remembered so far count no more for the two above: a process
// that runs many statements (the browser) forgets them as each begins, so
// that only a failure of its own cuts a statement's error to a failed
// allocation.
void forget_failed_allocations() noexcept;
// How a failure of `bytes` is told: "memory allocation of {bytes} bytes failed".
std::string failed_allocation_text(std::size_t bytes);
// How a failure of a size no one knows is told.
inline constexpr const char* kFailedAllocationOfUnknownSize = "memory allocation failed";
// A failure of `bytes` that code returns rather than throws, remembered as
// one: "memory allocation of {bytes} bytes failed".
TarnelError failed_allocation_error(std::size_t bytes);

}  // namespace tarnel
