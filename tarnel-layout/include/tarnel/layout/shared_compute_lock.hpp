#pragma once
// Waiting for a shared array's compute lock on the runtime: the waiting
// task suspends (its thread runs other tasks) until the lock passes to it,
// and a cancelled wait leaves the queue without taking the lock. The guard
// releases the lock when destroyed, also when a resumption that carried it
// never ran (a runtime shutting down drops it).

#include <memory>
#include <utility>

#include <asio/awaitable.hpp>
#include <tarnel/array/arrays/shared/async_compute_lock.hpp>

namespace tarnel {

class SharedComputeGuard {
 public:
  SharedComputeGuard() = default;
  explicit SharedComputeGuard(std::shared_ptr<AsyncComputeLock> lock) : lock_(std::move(lock)) {}
  SharedComputeGuard(SharedComputeGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  SharedComputeGuard& operator=(SharedComputeGuard&& other) noexcept {
    if (this != &other) {
      release();
      lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
  }
  ~SharedComputeGuard() { release(); }

  bool holds() const { return lock_ != nullptr; }
  void release() {
    if (auto lock = std::exchange(lock_, nullptr)) lock->unlock();
  }

 private:
  std::shared_ptr<AsyncComputeLock> lock_;
};

// Throws operation_aborted when the wait is cancelled.
asio::awaitable<SharedComputeGuard> lock_shared_compute(std::shared_ptr<AsyncComputeLock> lock);

}  // namespace tarnel
