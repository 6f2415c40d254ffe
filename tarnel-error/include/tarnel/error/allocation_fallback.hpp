#pragma once
// Room for allocations that must not fail: a library that frees a half-made
// object when one fails, through a pointer it had not set yet, crashes
// instead of throwing (Asio's strand, made by `asio::make_strand`), and one
// that queues work where no exception may leave ends the program (Asio
// handing a task's next step to the runtime). While a
// `MustNotFailAllocations` is open on a thread, the program's allocator takes
// an allocation that failed from a small fixed area instead of throwing.
// Freed, such memory goes back to the area, so that a failure that unwinds
// (a spawn that throws, a job that has run) leaves its room to the next.

#include <cstddef>

namespace tarnel {

class MustNotFailAllocations {
 public:
  MustNotFailAllocations() noexcept;
  ~MustNotFailAllocations();
  MustNotFailAllocations(const MustNotFailAllocations&) = delete;
  MustNotFailAllocations& operator=(const MustNotFailAllocations&) = delete;
};

// For the program's allocator, after an allocation of `bytes` failed: memory
// from the fixed area when this thread is inside a `MustNotFailAllocations`
// and room is left, else null (the failure stands).
void* allocation_fallback(std::size_t bytes, std::size_t alignment = alignof(std::max_align_t)) noexcept;

// For the program's deallocation: gives `memory` back to the fixed area when
// it came from `allocation_fallback`; false, doing nothing, when it did not
// (it is the heap's to free).
bool release_fallback_memory(const void* memory) noexcept;

}  // namespace tarnel
