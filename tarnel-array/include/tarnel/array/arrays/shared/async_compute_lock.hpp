#pragma once
// The lock a shared array's asynchronous computation of its result holds.
// The array library keeps the lock's state; waiting is the runtime's
// business: a waiter is an `AsyncLockWaiter` that the runtime implements
// (it resumes a suspended task), so that waiting for the lock suspends a
// task instead of blocking its thread. The lock passes to waiters in the
// order they came.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

class AsyncLockWaiter {
 public:
  virtual ~AsyncLockWaiter() = default;
  // The lock is now the waiter's, passed by `unlock` on the releasing thread.
  virtual void acquired() = 0;
};

class AsyncComputeLock {
 public:
  // Takes the lock when it is free (true); otherwise queues `waiter` (false),
  // which is told when the lock passes to it.
  bool lock_or_wait(std::shared_ptr<AsyncLockWaiter> waiter);
  // Takes the lock only when it is free.
  bool try_lock();
  // Takes a queued waiter out of the queue (its task no longer waits): true
  // when it was still queued; false when the lock has passed to it already,
  // which then holds the lock and must unlock it.
  bool withdraw(const AsyncLockWaiter& waiter);
  // Passes the lock to the oldest waiter, or frees it.
  void unlock();

  bool is_locked() const;
  size_t waiters() const;

  // AsyncComputeLock { locked: false, waiters: 0 }
  void fmt_debug(DebugWriter& w) const;

 private:
  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<AsyncLockWaiter>> waiting_;
};

}  // namespace tarnel
