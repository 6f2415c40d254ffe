#pragma once
// The sleeping threads of a scheduler, each on a futex word of its own. A
// wake stores to the sleeper's word and wakes that one thread: the woken
// thread takes no lock that its waker or the other sleepers hold (a shared
// mutex and condition variable made most wakes two, the second a hand-off of
// the mutex), and it does not yield on its way to sleep (the spinning of
// `std::atomic::wait` yields, an involuntary switch each time). The latest
// to sleep is woken first: its caches are the warmest. Not for direct use.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <tarnel/utils/spin_mutex.hpp>

namespace tarnel::io_detail {

class IdleWorkers {
 public:
  // Slots 0 to `slots - 1`, one per thread that may sleep.
  explicit IdleWorkers(std::size_t slots);

  // How many sleep or are about to; sequentially consistent, as the sizes of
  // the queues whose work they wait for.
  std::size_t count() const { return count_.load(std::memory_order_seq_cst); }

  // Counts `slot` among the sleepers, then sleeps unless `stay_awake()`
  // (asked once it counts, so that work queued before finds it) holds.
  // Returns whether it slept or was woken.
  template <class StayAwake>
  bool sleep(std::size_t slot, StayAwake stay_awake) {
    enter(slot);
    if (stay_awake() && leave(slot)) return false;
    wait(slot);
    return true;
  }

  // Wakes the latest sleeper, if any.
  void wake_one();
  // Wakes every sleeper.
  void wake_all();

 private:
  struct alignas(64) Slot {
    std::atomic<int> woken{0};
  };
  void enter(std::size_t slot);
  // Takes `slot` off the sleepers; false when a waker took it first.
  bool leave(std::size_t slot);
  void wait(std::size_t slot);
  void wake(std::size_t slot);

  std::unique_ptr<Slot[]> slots_;
  // Held for a push or a pop, by threads on their way to sleep or to wake
  // one: a sleep on it would cost as much as the wake it guards.
  SpinMutex mutex_;
  std::vector<std::size_t> sleeping_;  // under `mutex_`, the latest last
  std::atomic<std::size_t> count_{0};  // sleeping_.size()
};

}  // namespace tarnel::io_detail
