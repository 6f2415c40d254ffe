#include "tarnel/array/memory/memory_session.hpp"

#include <fmt/format.h>

namespace tarnel {

HostAllocatorRef DefaultHostAllocator::shared() { return std::make_shared<const DefaultHostAllocator>(); }

TarnelResult<HostAllocation> DefaultHostAllocator::allocate(uint64_t len, Alignment alignment) const {
  // Keep far from the address-space limit: a length read from a corrupt
  // file must fail here, not in the operating system.
  constexpr uint64_t kMaxAllocation = uint64_t{1} << 46;
  if (len > kMaxAllocation)
    return TarnelError::other(fmt::format("cannot allocate {} bytes of host memory", len));
  return HostAllocation::try_allocate(static_cast<size_t>(len), alignment);
}

void MemorySession::fmt_debug(DebugWriter& w) const {
  w.record("MemorySession").field_with("allocator", [&](DebugWriter& fw) { fw.write(allocator->name()); }).finish();
}

HostAllocatorRef session_allocator(const TarnelSession& session) {
  return session.get_or_insert_default<MemorySession>()->allocator;
}

}  // namespace tarnel
