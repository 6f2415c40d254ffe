#pragma once
// The tasks of a scan stream that wait for a consumer's thread to run them.
// A stream resumed on a consumer's thread lent to the runtime (a credit it
// sent: `RuntimeHandle::run_here`) does not run the tasks it starts there:
// its coroutine, one strand, would then run every consumer's reads one after
// another wherever it happens to run. Each task waits here instead until a
// consumer claims it and runs it, reads and all, on its own thread, and the
// consumers read side by side, with no worker woken for any of it.
//
// A task may be added on any lent thread, not only one of this stream's
// consumers: another scan's task that finishes a read this stream's
// coroutine waited on resumes it there. So each addition wakes a consumer
// of this stream itself; the lending thread could only wake its own.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <tarnel/io/channel.hpp>

namespace tarnel {

class TaskClaims {
 public:
  // `added` wakes a consumer that may be waiting to claim; it is called
  // after each addition, outside the lock.
  explicit TaskClaims(std::function<void()> added) : added_(std::move(added)) {}

  // A task's go-ahead, queued in start order; the task waits on its receiver.
  void add(OneShotSender<char> go);
  // Gives the oldest waiting task that is still awaited its go-ahead; false
  // when none waits. Called from a thread lent to the runtime, the task
  // then runs on that thread.
  bool claim_one();
  bool pending() const;

 private:
  const std::function<void()> added_;
  mutable std::mutex mutex_;
  std::deque<OneShotSender<char>> waiting_;
};

}  // namespace tarnel
