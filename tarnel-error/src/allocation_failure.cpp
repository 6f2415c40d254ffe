#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/error/allocation_reserve.hpp"

#include <cstdio>
#include <cstring>

namespace tarnel {

namespace {
thread_local constinit char last_failure[64] = {};
}  // namespace

void remember_failed_allocation(std::size_t bytes) noexcept {
  // Not to retry with: the room is for the error this failure raises.
  release_allocation_reserve();
  std::snprintf(last_failure, sizeof last_failure, "memory allocation of %zu bytes failed", bytes);
}

const char* last_failed_allocation() noexcept { return last_failure[0] != '\0' ? last_failure : nullptr; }

AllocationFailed::AllocationFailed(std::size_t bytes) noexcept {
  remember_failed_allocation(bytes);
  static_assert(sizeof text_ == sizeof last_failure);
  std::memcpy(text_, last_failure, sizeof text_);
}

}  // namespace tarnel
