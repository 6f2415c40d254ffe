#pragma once
// A mutex for critical sections of a few hundred nanoseconds that many
// threads enter at a high rate. A thread that finds it held spins a few
// microseconds before it sleeps: sleeping on a lock held that briefly costs
// its thread a wake of tens of microseconds (more in a virtual machine),
// and a queue of sleepers makes every later holder wait for those wakes.
// Satisfies Lockable, for std::lock_guard and std::unique_lock.

#include <atomic>

namespace tarnel {

// Lets a spinning processor's sibling thread run.
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class SpinMutex {
 public:
  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  bool try_lock() noexcept {
    int unlocked = kUnlocked;
    return state_.compare_exchange_strong(unlocked, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void lock() noexcept {
    if (try_lock()) return;
    for (int spin = 0; spin < kSpins; ++spin) {
      cpu_relax();
      if (state_.load(std::memory_order_relaxed) == kUnlocked && try_lock()) return;
    }
    // Marked as waited for, so that the holder's unlock wakes a sleeper.
    while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kUnlocked) {
      state_.wait(kWaitedFor, std::memory_order_relaxed);
    }
  }

  void unlock() noexcept {
    if (state_.exchange(kUnlocked, std::memory_order_release) == kWaitedFor) state_.notify_one();
  }

 private:
  static constexpr int kUnlocked = 0;
  static constexpr int kLocked = 1;
  static constexpr int kWaitedFor = 2;  // locked, and a thread may sleep on it
  // About 5 microseconds of pauses.
  static constexpr int kSpins = 128;
  std::atomic<int> state_{kUnlocked};
};

}  // namespace tarnel
