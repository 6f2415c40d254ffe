/*
 * A lock whose contenders queue a waiter instead of blocking their thread. The mutex guards only
 * the flag and the queue and is held briefly; ownership itself lasts from a successful acquire to
 * unlock, which passes it to the longest-waiting entry.
 */
#include "tarnel/array/arrays/shared/async_compute_lock.hpp"

#include <algorithm>
#include <utility>

namespace tarnel {

// True means the caller owns the lock now, and the waiter is dropped unused. False means it was
// queued, and its acquired() call will announce ownership.
bool AsyncComputeLock::lock_or_wait(std::shared_ptr<AsyncLockWaiter> waiter) {
  const std::lock_guard lock(mutex_);
  if (!locked_) {
    locked_ = true;
    return true;
  }
  waiting_.push_back(std::move(waiter));
  return false;
}

bool AsyncComputeLock::try_lock() {
  const std::lock_guard lock(mutex_);
  // The flag is set either way; only the caller that found it clear gets true.
  return !std::exchange(locked_, true);
}

bool AsyncComputeLock::withdraw(const AsyncLockWaiter& waiter) {
  const std::lock_guard lock(mutex_);
  const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [&](const std::shared_ptr<AsyncLockWaiter>& w) { return w.get() == &waiter; });
  // A waiter that unlock has already taken off the queue isn't found: false can mean that it has
  // been given the lock.
  if (it == waiting_.end()) return false;
  waiting_.erase(it);
  return true;
}

void AsyncComputeLock::unlock() {
  std::shared_ptr<AsyncLockWaiter> next;
  {
    const std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      locked_ = false;
      return;
    }
    // locked_ stays true during the handover, so a try_lock arriving in between can't overtake the
    // waiter.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  // Told outside the lock: the waiter may resume its task right here.
  next->acquired();
}

bool AsyncComputeLock::is_locked() const {
  const std::lock_guard lock(mutex_);
  return locked_;
}

size_t AsyncComputeLock::waiters() const {
  const std::lock_guard lock(mutex_);
  return waiting_.size();
}

void AsyncComputeLock::fmt_debug(DebugWriter& w) const {
  bool locked = false;
  size_t waiting = 0;
  {
    const std::lock_guard lock(mutex_);
    locked = locked_;
    waiting = waiting_.size();
  }
  w.record("AsyncComputeLock").field("locked", locked).field("waiters", waiting).finish();
}

}  // namespace tarnel
