#pragma once
// The tasks of a scan stream that wait for a consumer's thread to run them.
// A stream resumed on a consumer's thread lent to the runtime (a credit it
// sent: `RuntimeHandle::run_here`) does not run the tasks it starts there:
// its coroutine, one strand, would then run every consumer's reads one after
// another wherever it happens to run. Each task waits here instead until a
// consumer claims it and runs it, reads and all, on its own thread, and the
// consumers read side by side, with no worker woken for any of it.

#include <cstddef>
#include <deque>
#include <mutex>

#include <tarnel/io/channel.hpp>

namespace tarnel {

class TaskClaims {
 public:
  // A task's go-ahead, queued in start order; the task waits on its receiver.
  void add(OneShotSender<char> go);
  // Gives the oldest waiting task that is still awaited its go-ahead; false
  // when none waits. Called from a thread lent to the runtime, the task
  // then runs on that thread.
  bool claim_one();
  bool pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<OneShotSender<char>> waiting_;
};

}  // namespace tarnel
