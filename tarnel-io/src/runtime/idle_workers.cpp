/*
 * Lets idle workers sleep on one futex word per slot and wakes them singly or all together. A slot
 * is listed by enter and taken off by leave or by a waker, in both cases under the mutex, so just
 * one side gets it. When leave returns false, a waker has claimed the slot.
 */
#include "tarnel/io/detail/idle_workers.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace tarnel::io_detail {

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "a futex word is a plain int");

int* futex_word(std::atomic<int>& word) { return reinterpret_cast<int*>(&word); }

}  // namespace

IdleWorkers::IdleWorkers(std::size_t slots) : slots_(std::make_unique<Slot[]>(slots)) { sleeping_.reserve(slots); }

void IdleWorkers::enter(std::size_t slot) {
  // Cleared before the slot is listed; clearing it afterwards could wipe out a wake already sent,
  // and wait would sleep through it.
  slots_[slot].woken.store(0, std::memory_order_relaxed);
  const std::lock_guard lock(mutex_);
  sleeping_.push_back(slot);
  count_.fetch_add(1, std::memory_order_seq_cst);
}

bool IdleWorkers::leave(std::size_t slot) {
  const std::lock_guard lock(mutex_);
  const auto it = std::find(sleeping_.begin(), sleeping_.end(), slot);
  if (it == sleeping_.end()) return false;
  sleeping_.erase(it);
  count_.fetch_sub(1, std::memory_order_seq_cst);
  return true;
}

void IdleWorkers::wait(std::size_t slot) {
  // The loop also covers a futex wait that returns early, as on a signal.
  std::atomic<int>& woken = slots_[slot].woken;
  // A wake between the load and the wait changes the word: the wait returns at once.
  while (woken.load(std::memory_order_acquire) == 0) {
    syscall(SYS_futex, futex_word(woken), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
}

void IdleWorkers::wake(std::size_t slot) {
  std::atomic<int>& woken = slots_[slot].woken;
  woken.store(1, std::memory_order_release);
  syscall(SYS_futex, futex_word(woken), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void IdleWorkers::wake_one() {
  std::size_t slot = 0;
  {
    const std::lock_guard lock(mutex_);
    if (sleeping_.empty()) return;
    // The latest to enter is woken first: after slots 0, 2, 1 entered, slot 1 goes.
    slot = sleeping_.back();
    sleeping_.pop_back();
    count_.fetch_sub(1, std::memory_order_seq_cst);
  }
  wake(slot);
}

void IdleWorkers::wake_all() {
  // Under the lock: nothing to allocate, and it happens once, as the scheduler stops.
  const std::lock_guard lock(mutex_);
  for (const std::size_t slot : sleeping_) wake(slot);
  sleeping_.clear();
  count_.store(0, std::memory_order_seq_cst);
}

}  // namespace tarnel::io_detail
