#pragma once
// The host memory that readers allocate their destination buffers from:
// `MemorySession` holds the session's allocator; `session_allocator(session)`
// returns it.

#include <cstdint>
#include <memory>
#include <string_view>

#include "tarnel/buffer/alignment.hpp"
#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

// Writable host memory for readers. Implementations must be thread-safe.
class HostAllocator {
 public:
  virtual ~HostAllocator() = default;
  // `len` bytes starting on a multiple of `alignment`; an error when the
  // memory cannot be had (never a stop: lengths may come from files).
  virtual TarnelResult<HostAllocation> allocate(uint64_t len, Alignment alignment) const = 0;
  virtual std::string_view name() const = 0;
};

using HostAllocatorRef = std::shared_ptr<const HostAllocator>;

// Allocates through `HostAllocation::allocate`.
class DefaultHostAllocator final : public HostAllocator {
 public:
  // A new handle, held by nobody else.
  static HostAllocatorRef shared();
  TarnelResult<HostAllocation> allocate(uint64_t len, Alignment alignment) const override;
  std::string_view name() const override { return "DefaultHostAllocator"; }
};

struct MemorySession {
  static constexpr std::string_view type_path = "tarnel_array::memory::MemorySession";
  MemorySession() : allocator(DefaultHostAllocator::shared()) {}
  explicit MemorySession(HostAllocatorRef allocator) : allocator(std::move(allocator)) {}
  HostAllocatorRef allocator;
  // MemorySession { allocator: DefaultHostAllocator }
  void fmt_debug(DebugWriter& w) const;
};

// The session's allocator, inserting the default when absent.
HostAllocatorRef session_allocator(const TarnelSession& session);

// Host memory for `len` values of T from the session's allocator, at T's
// alignment, to be viewed with `as_typed_mut` and frozen once filled. A byte
// length beyond 64 bits fails without asking the allocator.
template <BufferElement T>
TarnelResult<HostAllocation> allocate_typed(const TarnelSession& session, uint64_t len) {
  TN_ASSIGN_OR_RETURN(uint64_t bytes, typed_host_byte_len<T>(len));
  return session_allocator(session)->allocate(bytes, Alignment::of<T>());
}

}  // namespace tarnel
