#pragma once
// Internals of `Runtime` that the spawn templates need. Not for direct use.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/require.hpp>
#include <asio/strand.hpp>
#include <tarnel/error/error.hpp>

#include "tarnel/io/detail/scheduler.hpp"
#include "tarnel/io/detail/unique_function.hpp"
#include "tarnel/io/owned_stack_thread.hpp"

namespace tarnel::io_detail {

class BlockingPool;

using TaskStrand = asio::strand<WorkerExecutor>;
// What `asio::any_io_executor` holds in place rather than on the heap.
static_assert(sizeof(TaskStrand) <= sizeof(std::shared_ptr<void>) + sizeof(void*) &&
                  alignof(TaskStrand) <= alignof(std::shared_ptr<void>),
              "a task's executor must not allocate as its properties change");

// The cancellation of one spawned coroutine. Its signal is only emitted on
// the task's strand, where the coroutine runs.
struct TaskCancel {
  TaskCancel(TaskStrand strand, std::uint64_t id) : strand(std::move(strand)), id(id) {}
  TaskStrand strand;
  asio::cancellation_signal signal;
  const std::uint64_t id;  // names the task in the runtime's registry
  // Under the lock of the task's part of the registry: the coroutine has
  // been launched and the signal connected, so that emitting it no longer
  // races with the spawning thread connecting it.
  bool started = false;
  // Room for the handler that cancels the task, made with it: a cancel comes
  // where nothing may fail (a dropped task's destructor, a shutdown), and
  // one lost leaves the task, and the shutdown, waiting for ever.
  struct CancelRoom {
    alignas(std::max_align_t) unsigned char bytes[128];
    std::atomic<bool> taken{false};
  } cancel_room;
};

class RuntimeState {
 public:
  RuntimeState(std::size_t worker_threads, std::size_t max_blocking_threads);
  ~RuntimeState();

  // The executor for work that any free worker may take.
  WorkerExecutor executor() { return WorkerExecutor(scheduler_); }
  // The executor under every task's strand. The next step of a task that a
  // worker makes ready stays with that worker, at the front of its queue,
  // instead of waking an idle one: a task that hands work on and then waits
  // (a split started, then awaited; a reply sent, then the next message
  // awaited) usually runs the next step itself, without a futex wake and a
  // thread switch.
  WorkerExecutor task_executor() { return asio::require(executor(), asio::execution::relationship.continuation); }
  // A strand over `task_executor()` for one task. Throws `std::bad_alloc` when
  // there is no memory for it.
  TaskStrand new_task_strand();
  // The most worker threads it runs (they start as work needs them).
  std::size_t worker_threads() const { return worker_threads_; }
  bool closing() const { return closing_.load(std::memory_order_acquire); }

  // A new task's name in the registry.
  std::uint64_t next_task_id() { return last_task_id_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Registers a task before it starts, so that shutting down can cancel it:
  // once started its spawn can no longer fail. Throws `std::bad_alloc` when
  // there is no room for it.
  void track(const std::shared_ptr<TaskCancel>& task);
  void untrack(TaskCancel& task);
  // Marks a registered task started, from when the shutdown cancels it; a
  // task started while the runtime shuts down is cancelled at once.
  void mark_started(const std::shared_ptr<TaskCancel>& task);
  // Asks a task to stop (emits its signal on its strand).
  void cancel(const std::shared_ptr<TaskCancel>& task);

  // Runs `job` on the calling thread (not a worker) lent to the runtime
  // (Scheduler::run_here); the jobs see a worker of this runtime.
  void run_here(UniqueFunction job);

  // Runs `job` on the blocking pool; dropped unrun once shutting down. An
  // error (the job dropped) when no blocking thread could start.
  TarnelResult<void> submit_blocking(UniqueFunction job);

  // Readies the runtime; called once by `Runtime`. The first workers start
  // with the first use of a handle, so that a program that never submits
  // work pays for no threads.
  void start(const std::shared_ptr<RuntimeState>& self);
  // Starts the first `kFirstWorkers` workers, once; not after the shutdown
  // has begun. Throws `std::system_error` when not one could start (fewer
  // than asked for still run the work).
  void start_workers();

  // The workers beyond the first start when work waits for them: a job
  // queued for any free worker that no worker took within `kWorkerPatience`
  // starts one more, and so does a job queued behind more than
  // `kBacklogPerWorker` others per worker, up to `worker_threads()`. Short
  // steps then stay on a few threads (each more costs wake-ups and
  // contention on the shared queue that cost more than the steps), while
  // long ones and large batches spread out. A job that begins late starts
  // one as it begins; one that waits behind workers that all stay busy
  // would never begin, so a watch thread (`watch_late_jobs`) starts one for
  // it when no such job began within the patience while some waited.
  static constexpr std::size_t kFirstWorkers = 2;
  static constexpr std::chrono::microseconds kWorkerPatience{1000};
  static constexpr std::size_t kBacklogPerWorker = 4;
  using Clock = std::chrono::steady_clock;
  // Called as such a job is queued, and as a worker begins it.
  Clock::time_point cpu_job_queued() {
    cpu_jobs_queued_.fetch_add(1, std::memory_order_seq_cst);
    const std::size_t started = started_workers_.load(std::memory_order_relaxed);
    if (started < worker_threads_) {
      if (cpu_jobs_waiting() > kBacklogPerWorker * started) {
        add_worker();
      } else if (watch_asleep_.load(std::memory_order_seq_cst)) {
        wake_watch();
      }
    }
    return Clock::now();
  }
  void cpu_job_started(Clock::time_point queued_at) {
    cpu_jobs_begun_.fetch_add(1, std::memory_order_relaxed);
    if (started_workers_.load(std::memory_order_relaxed) < worker_threads_ &&
        Clock::now() - queued_at >= kWorkerPatience)
      add_worker();
  }
  // Cancels every task, lets them unwind, waits for the blocking work and
  // joins every thread. Called once by `Runtime`'s destructor.
  void shutdown();

 private:
  std::size_t worker_threads_;
  Scheduler scheduler_;
  bool holds_work_ = false;  // the runtime's own outstanding work, until the shutdown
  std::size_t max_blocking_threads_;
  std::unique_ptr<BlockingPool> blocking_;
  std::weak_ptr<RuntimeState> self_;
  // Starts one more worker, unless all have started or the shutdown began;
  // false when none more started. A thread that cannot start throws only
  // while no worker runs.
  bool add_worker();

  std::mutex workers_mutex_;  // guards `workers_`
  std::vector<OwnedStackThread> workers_;
  std::atomic<std::size_t> started_workers_{0};
  // Jobs queued for a free worker, and those of them begun; the difference
  // waits. Apart, so that the threads that queue and those that begin do
  // not write one line.
  alignas(64) std::atomic<std::size_t> cpu_jobs_queued_{0};
  alignas(64) std::atomic<std::size_t> cpu_jobs_begun_{0};
  std::size_t cpu_jobs_waiting() const {
    // Read in this order, begun never counts a job that queued counts not.
    const std::size_t begun = cpu_jobs_begun_.load(std::memory_order_seq_cst);
    const std::size_t queued = cpu_jobs_queued_.load(std::memory_order_seq_cst);
    return queued - std::min(begun, queued);
  }

  // The watch thread, from the first workers' start until every worker has
  // started or the shutdown. It sleeps while no job waits; a job queued
  // then wakes it (`watch_asleep_`, so that a queue while it watches costs
  // one load).
  void watch_late_jobs();
  static constexpr std::size_t kWatchStackBytes = 64 << 10;
  void wake_watch();
  void stop_watch();
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  std::atomic<bool> watch_asleep_{false};
  std::optional<OwnedStackThread> watch_;  // under `first_workers_mutex_` until the shutdown
  // Whether the first workers started, under its own lock: `std::call_once`
  // is no place for a throw (a failed thread start), which some of its
  // implementations leave marked as running, and every later call waits.
  std::mutex first_workers_mutex_;
  std::atomic<bool> first_workers_started_{false};
  std::atomic<bool> closing_{false};
  // The live tasks, in parts of their own lock: every spawn registers one
  // and every task's end removes it, from every worker at once, and under a
  // single lock the workers of a COPY into thousands of small files slept
  // there more than anywhere else in the runtime.
  struct alignas(64) TaskShard {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::weak_ptr<TaskCancel>> tasks;
  };
  static constexpr std::size_t kTaskShards = 64;
  TaskShard& shard_of(const TaskCancel& task) { return task_shards_[task.id % kTaskShards]; }
  std::atomic<std::uint64_t> last_task_id_{0};
  std::array<TaskShard, kTaskShards> task_shards_;
};

// The runtime whose worker thread calls this, or null.
RuntimeState* current_worker_runtime();

}  // namespace tarnel::io_detail
