#pragma once
// Room for allocations that must not fail: a library that frees a half-made
// object when one fails, through a pointer it had not set yet, crashes
// instead of throwing (Asio's strand, made by `asio::make_strand`). While a
// `MustNotFailAllocations` is open on a thread, the program's allocator takes
// an allocation that failed from a small fixed area instead of throwing.
// That memory is never given back: it serves only the rare allocation that
// failed, and the command ends soon after with its error.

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

// Whether `memory` came from `allocation_fallback` (freeing it does nothing).
bool is_fallback_memory(const void* memory) noexcept;

}  // namespace tarnel
