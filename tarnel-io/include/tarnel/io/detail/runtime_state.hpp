#pragma once
// Internals of `Runtime` that the spawn templates need. Not for direct use.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/execution/relationship.hpp>
#include <asio/prefer.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "tarnel/io/detail/unique_function.hpp"
#include "tarnel/io/owned_stack_thread.hpp"

namespace tarnel::io_detail {

class BlockingPool;

using TaskStrand = asio::strand<asio::io_context::executor_type>;

// The cancellation of one spawned coroutine. Its signal is only emitted on
// the task's strand, where the coroutine runs.
struct TaskCancel {
  explicit TaskCancel(TaskStrand strand) : strand(std::move(strand)) {}
  TaskStrand strand;
  asio::cancellation_signal signal;
  std::uint64_t id = 0;
};

class RuntimeState {
 public:
  RuntimeState(std::size_t worker_threads, std::size_t max_blocking_threads);
  ~RuntimeState();

  asio::io_context& io() { return io_; }
  // The executor under every task's strand. Work it queues from a worker
  // thread stays with that thread until its current step ends, instead of
  // waking an idle worker: a task that hands work on and then waits (a split
  // started, then awaited; a reply sent, then the next message awaited)
  // usually runs the next step itself, without a futex wake and a thread
  // switch. A thread that finds more queued work when it takes the next
  // step still wakes another, so parallel work spreads as before.
  asio::io_context::executor_type task_executor() {
    return asio::prefer(io_.get_executor(), asio::execution::relationship.continuation);
  }
  std::size_t worker_threads() const { return worker_threads_; }
  bool closing() const { return closing_.load(std::memory_order_acquire); }

  // Registers a spawned task, so that shutting down can cancel it; a task
  // spawned while the runtime shuts down is cancelled at once.
  void track(const std::shared_ptr<TaskCancel>& task);
  void untrack(std::uint64_t id);
  // Asks a task to stop (emits its signal on its strand).
  void cancel(const std::shared_ptr<TaskCancel>& task);

  // Runs `job` on the blocking pool; dropped unrun once shutting down.
  void submit_blocking(UniqueFunction job);

  // Readies the runtime; called once by `Runtime`. The workers start with
  // the first use of a handle, so that a program that never submits work
  // pays for no threads.
  void start(const std::shared_ptr<RuntimeState>& self);
  // Starts the worker threads, once; not after the shutdown has begun.
  void start_workers();
  // Cancels every task, lets them unwind, waits for the blocking work and
  // joins every thread. Called once by `Runtime`'s destructor.
  void shutdown();

 private:
  std::size_t worker_threads_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::size_t max_blocking_threads_;
  std::unique_ptr<BlockingPool> blocking_;
  std::weak_ptr<RuntimeState> self_;
  std::once_flag workers_started_;
  std::vector<OwnedStackThread> workers_;
  std::atomic<bool> closing_{false};
  std::mutex tasks_mutex_;
  std::uint64_t last_task_id_ = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<TaskCancel>> tasks_;
};

// The runtime whose worker thread calls this, or null.
RuntimeState* current_worker_runtime();

}  // namespace tarnel::io_detail
