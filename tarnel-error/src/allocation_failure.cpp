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
// command): the sizes, each once, in a ring, each with the number of its
// latest failure. Under a tight limit many threads fail, mostly at a few
// sizes, before the first failure's error is reported. Atomics only: a
// failure may be remembered where nothing may lock or allocate.
constexpr std::size_t kRecentSizes = 1024;
constinit std::atomic<std::size_t> recent_sizes[kRecentSizes] = {};
constinit std::atomic<std::size_t> recent_failures[kRecentSizes] = {};  // 0: none written yet
constinit std::atomic<std::size_t> sizes_recorded{0};
// Failures are numbered from 1 as they are remembered; those up to
// `forgotten` are forgotten.
constinit std::atomic<std::size_t> failures{0};
constinit std::atomic<std::size_t> forgotten{0};
// The last size of all, repeated or not, and its failure's number (0: none).
constinit std::atomic<std::size_t> latest_size{0};
constinit std::atomic<std::size_t> latest_failure{0};

bool remembered(std::size_t failure) noexcept {
  return failure != 0 && failure > forgotten.load(std::memory_order_acquire);
}

void record_size(std::size_t bytes) noexcept {
  const std::size_t failure = failures.fetch_add(1, std::memory_order_acq_rel) + 1;
  latest_size.store(bytes, std::memory_order_relaxed);
  latest_failure.store(failure, std::memory_order_release);
  // A slot is claimed before it is written, its size before its number: one
  // being written reads as its earlier size, or as none.
  const std::size_t filled = std::min(sizes_recorded.load(std::memory_order_acquire), kRecentSizes);
  for (std::size_t i = 0; i < filled; ++i) {
    if (recent_sizes[i].load(std::memory_order_acquire) == bytes) {
      recent_failures[i].store(failure, std::memory_order_release);
      return;
    }
  }
  const std::size_t slot = sizes_recorded.fetch_add(1, std::memory_order_acq_rel) % kRecentSizes;
  recent_failures[slot].store(0, std::memory_order_release);
  recent_sizes[slot].store(bytes, std::memory_order_release);
  recent_failures[slot].store(failure, std::memory_order_release);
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
  if (!remembered(latest_failure.load(std::memory_order_acquire))) return std::nullopt;
  return latest_size.load(std::memory_order_relaxed);
}

void forget_failed_allocations() noexcept {
  forgotten.store(failures.load(std::memory_order_acquire), std::memory_order_release);
}

std::string failed_allocation_text(std::size_t bytes) {
  char text[sizeof last_failure];
  std::snprintf(text, sizeof text, kFailureText, bytes);
  return text;
}

bool allocation_of_failed(std::size_t bytes) noexcept {
  const std::size_t filled = std::min(sizes_recorded.load(std::memory_order_acquire), kRecentSizes);
  for (std::size_t i = 0; i < filled; ++i) {
    const std::size_t failure = recent_failures[i].load(std::memory_order_acquire);
    if (recent_sizes[i].load(std::memory_order_acquire) == bytes && remembered(failure)) return true;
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
