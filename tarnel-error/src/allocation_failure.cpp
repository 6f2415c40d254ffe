#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/error/allocation_reserve.hpp"
#include "tarnel/error/error.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarnel {

namespace {
constexpr const char* kFailureText = "memory allocation of %zu bytes failed";
thread_local constinit char last_failure[64] = {};

// A failure is mostly reported on another thread than the one it happened
// on (a task's worker, an engine's thread, whose text only reaches the
// command): the sizes, each once, in a ring. Under a tight limit many
// threads fail, mostly at a few sizes, before the first failure's error is
// reported. Atomics only: a failure may be remembered where nothing may lock
// or allocate.
constexpr std::size_t kRecentSizes = 1024;
constinit std::atomic<std::size_t> recent_sizes[kRecentSizes] = {};
constinit std::atomic<std::size_t> sizes_recorded{0};
// The last size of all, repeated or not: valid once `any_failed` is set.
constinit std::atomic<std::size_t> latest_size{0};
constinit std::atomic<bool> any_failed{false};

void record_size(std::size_t bytes) noexcept {
  latest_size.store(bytes, std::memory_order_relaxed);
  any_failed.store(true, std::memory_order_release);
  if (allocation_of_failed(bytes)) return;
  const std::size_t slot = sizes_recorded.fetch_add(1, std::memory_order_acq_rel) % kRecentSizes;
  recent_sizes[slot].store(bytes, std::memory_order_release);
}
}  // namespace

void remember_failed_allocation(std::size_t bytes) noexcept {
  // Not to retry with: the room is for the error this failure raises.
  release_allocation_reserve();
  std::snprintf(last_failure, sizeof last_failure, kFailureText, bytes);
  record_size(bytes);
}

const char* last_failed_allocation() noexcept { return last_failure[0] != '\0' ? last_failure : nullptr; }

std::optional<std::size_t> latest_failed_allocation() noexcept {
  if (!any_failed.load(std::memory_order_acquire)) return std::nullopt;
  return latest_size.load(std::memory_order_relaxed);
}

std::string failed_allocation_text(std::size_t bytes) {
  char text[sizeof last_failure];
  std::snprintf(text, sizeof text, kFailureText, bytes);
  return text;
}

bool allocation_of_failed(std::size_t bytes) noexcept {
  // A slot is claimed before it is written: one being written reads as its
  // earlier size, or as none.
  const std::size_t filled = std::min(sizes_recorded.load(std::memory_order_acquire), kRecentSizes);
  for (std::size_t i = 0; i < filled; ++i) {
    if (recent_sizes[i].load(std::memory_order_acquire) == bytes) return true;
  }
  return false;
}

TarnelError failed_allocation_error(std::size_t bytes) {
  remember_failed_allocation(bytes);
  return TarnelError::other(failed_allocation_text(bytes));
}

AllocationFailed::AllocationFailed(std::size_t bytes) noexcept {
  remember_failed_allocation(bytes);
  static_assert(sizeof text_ == sizeof last_failure);
  std::memcpy(text_, last_failure, sizeof text_);
}

}  // namespace tarnel
