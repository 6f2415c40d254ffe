#pragma once
// The runtime's worker queues and the Asio executor that feeds them. Not for
// direct use.
//
// Each worker owns a queue; work posted from outside the workers goes to a
// shared one. A worker takes from the front of its own queue, now and then
// (every `kSharedEvery`th job) from the shared queue first so that outside
// work is never starved, then from the shared queue, then from the back of
// the others' queues (the last job of a queue only once its owner has been
// busy for `kSpin`: it is about to take it). A continuation (a coroutine's next step, made ready on
// a worker) goes to the front of that worker's queue: it runs as soon as the
// current step ends, on the thread whose caches hold its data, and wakes
// nobody unless the queue holds `kBacklog` jobs; a step that ran for `kSpin`
// or more and leaves two or more behind it wakes one. Other work wakes one sleeping worker when it makes a queue
// non-empty and no worker is already looking for work; an idle worker looks
// for `kSpin` before it sleeps, at most one at a time. A worker that takes
// work from the shared queue and leaves more behind wakes the next, as does
// one that steals forked work and leaves more behind, or leaves `kBacklog`
// or more, so a batch spreads over as many workers as it keeps busy, one
// wake at a time.
//
// A thread outside the workers may lend itself for one step (`run_here`):
// the continuations made ready on it meanwhile run on it, in a queue of its
// own that no worker sees and that wakes nobody, until none is left; other
// work it queues still goes to the workers.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <tarnel/error/allocation_fallback.hpp>
#include <tarnel/utils/spin_mutex.hpp>

#include "tarnel/io/detail/idle_workers.hpp"
#include "tarnel/io/detail/unique_function.hpp"

namespace tarnel::io_detail {

class Scheduler {
 public:
  explicit Scheduler(std::size_t workers);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  static constexpr std::chrono::microseconds kSpin{50};
  static constexpr std::uint32_t kSharedEvery = 61;
  // Continuations queued on a worker at once that wake another as they come.
  static constexpr std::size_t kBacklog = 8;

  // Where Asio keeps the services of objects made on the runtime's
  // executor: strands, and timers (whose first one starts a thread that
  // waits for them).
  asio::execution_context& context() { return context_; }

  // Queues `job`: a continuation from a worker goes to the front of its own
  // queue, other work from a worker to the back of it, work from elsewhere
  // to the shared queue.
  void submit(UniqueFunction job, bool continuation);
  // Whether the calling thread is running this scheduler's jobs.
  bool running_in_this_thread() const;
  // Runs `job` on the calling thread, which is not a worker, and then the
  // continuations made ready on it, until none is left.
  void run_here(UniqueFunction job);
  // Whether the calling thread is inside `run_here` of some scheduler.
  static bool lent_here();

  // Runs jobs as worker `index` until the scheduler stops.
  void run_worker(std::size_t index);
  // Runs jobs on the calling thread (with no queue of its own) until the
  // scheduler stops again; for the last ones after the workers have left.
  void drain();

  // Outstanding work: queued jobs and tracked executors. The scheduler
  // stops when it falls to zero.
  void work_started() { outstanding_.fetch_add(1, std::memory_order_relaxed); }
  void work_finished() {
    if (outstanding_.fetch_sub(1, std::memory_order_acq_rel) == 1) stop();
  }

 private:
  // Its services go while the scheduler, which their pending work refers
  // to, is still whole.
  class Context : public asio::execution_context {
   public:
    using asio::execution_context::destroy;
    using asio::execution_context::shutdown;
  };
  struct alignas(64) Queue {
    // Held for a push or a pop: a thief or an owner that slept on it would
    // wait longer for the wake than for the holder.
    SpinMutex mutex;
    std::deque<UniqueFunction> jobs;
    // Of `jobs`, those queued at the back; changed under `mutex`, read
    // without it as a hint.
    std::atomic<std::size_t> forks{0};
    std::atomic<std::size_t> size{0};
    // When the owner began its current job (steady clock, nanoseconds).
    std::atomic<std::int64_t> busy_since{0};
  };
  void run(std::ptrdiff_t index);
  UniqueFunction next_job(std::ptrdiff_t index, std::uint32_t& tick);
  UniqueFunction find_job(std::ptrdiff_t index, std::uint32_t& tick);
  // Takes from the front of the own queue; `left` says whether jobs remain.
  static UniqueFunction take(Queue& queue, bool& left);
  // Takes from the back of another's queue; `forked` says whether the job
  // was queued there as new work rather than as a continuation.
  static UniqueFunction steal(Queue& queue, bool& left, bool& forked);
  // Whether a thief may take from `queue` now.
  static bool stealable(const Queue& queue);
  bool work_visible() const;
  // Whether some queued job is one a worker other than its owner may take:
  // shared, forked, or stealable now.
  bool work_for_others() const;
  // Wakes one sleeper, unless a worker is looking for work already.
  void notify();
  void stop();

  Context context_;
  const std::size_t worker_count_;
  std::unique_ptr<Queue[]> queues_;
  Queue shared_;
  std::atomic<std::size_t> outstanding_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<int> spinning_{0};
  IdleWorkers idle_;  // a slot per worker, and the last for the thread that drains
};

// An Asio executor over the scheduler. By default, as an io_context's:
// execution may happen inline on a worker (blocking.possibly), new work is a
// fork, and the executor keeps no work outstanding.
//
// One word (the scheduler's address, its low bits the properties): a task's
// strand over it is then small enough for `asio::any_io_executor` to hold in
// place. A larger one it copies to the heap each time a property changes,
// which Asio does at every step of a task, also where no failure may pass
// (the first step of a spawn, the unwinding of one that failed).
class WorkerExecutor {
 public:
  explicit WorkerExecutor(Scheduler& scheduler) noexcept : word_(reinterpret_cast<std::uintptr_t>(&scheduler)) {}
  WorkerExecutor(const WorkerExecutor& other) noexcept : word_(other.word_) {
    if (tracked()) scheduler().work_started();
  }
  WorkerExecutor(WorkerExecutor&& other) noexcept : word_(std::exchange(other.word_, other.word_ & ~kTracked)) {}
  WorkerExecutor& operator=(const WorkerExecutor& other) noexcept {
    if (this != &other) *this = WorkerExecutor(other);
    return *this;
  }
  WorkerExecutor& operator=(WorkerExecutor&& other) noexcept {
    if (this != &other) {
      if (tracked()) scheduler().work_finished();
      word_ = std::exchange(other.word_, other.word_ & ~kTracked);
    }
    return *this;
  }
  ~WorkerExecutor() {
    if (tracked()) scheduler().work_finished();
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept { return scheduler().context(); }
  static constexpr asio::execution::mapping_t query(asio::execution::mapping_t) noexcept {
    return asio::execution::mapping.thread;
  }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return (word_ & kNever) != 0 ? asio::execution::blocking_t(asio::execution::blocking.never)
                                 : asio::execution::blocking_t(asio::execution::blocking.possibly);
  }
  asio::execution::relationship_t query(asio::execution::relationship_t) const noexcept {
    return (word_ & kContinuation) != 0 ? asio::execution::relationship_t(asio::execution::relationship.continuation)
                                        : asio::execution::relationship_t(asio::execution::relationship.fork);
  }
  asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) const noexcept {
    return tracked() ? asio::execution::outstanding_work_t(asio::execution::outstanding_work.tracked)
                     : asio::execution::outstanding_work_t(asio::execution::outstanding_work.untracked);
  }

  WorkerExecutor require(asio::execution::blocking_t::possibly_t) const { return with(0, kNever); }
  WorkerExecutor require(asio::execution::blocking_t::never_t) const { return with(kNever, 0); }
  WorkerExecutor require(asio::execution::relationship_t::fork_t) const { return with(0, kContinuation); }
  WorkerExecutor require(asio::execution::relationship_t::continuation_t) const { return with(kContinuation, 0); }
  WorkerExecutor require(asio::execution::outstanding_work_t::tracked_t) const { return with(kTracked, 0); }
  WorkerExecutor require(asio::execution::outstanding_work_t::untracked_t) const { return with(0, kTracked); }

  template <class F>
  void execute(F&& f) const {
    if ((word_ & kNever) == 0 && scheduler().running_in_this_thread()) {
      std::decay_t<F> local(std::forward<F>(f));
      local();
      return;
    }
    // Asio queues work where no exception may leave: a coroutine's
    // suspension (the first step of a spawn), a destructor (a strand handing
    // on its next handler, a failed spawn's frames sent off to be unwound).
    // A job that finds no memory there takes its room from the fallback area.
    const MustNotFailAllocations room;
    scheduler().submit(UniqueFunction(std::forward<F>(f)), (word_ & kContinuation) != 0);
  }

  friend bool operator==(const WorkerExecutor& a, const WorkerExecutor& b) noexcept { return a.word_ == b.word_; }
  friend bool operator!=(const WorkerExecutor& a, const WorkerExecutor& b) noexcept { return !(a == b); }

 private:
  static constexpr std::uintptr_t kNever = 1;
  static constexpr std::uintptr_t kContinuation = 2;
  static constexpr std::uintptr_t kTracked = 4;
  static constexpr std::uintptr_t kBits = kNever | kContinuation | kTracked;
  static_assert(alignof(Scheduler) > kBits, "the properties live in the low bits of the scheduler's address");

  Scheduler& scheduler() const noexcept { return *reinterpret_cast<Scheduler*>(word_ & ~kBits); }
  bool tracked() const { return (word_ & kTracked) != 0; }
  WorkerExecutor with(std::uintptr_t set, std::uintptr_t clear) const {
    WorkerExecutor out(scheduler());
    out.word_ = (word_ | set) & ~clear;
    if (out.tracked()) scheduler().work_started();
    return out;
  }

  std::uintptr_t word_;
};

}  // namespace tarnel::io_detail
