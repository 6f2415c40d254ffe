#include "tarnel/io/runtime.hpp"

#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/error/allocation_fallback.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <fmt/format.h>
#include <tarnel/utils/parallelism.hpp>

#include "runtime/blocking_pool.hpp"
#include "runtime/thread_context.hpp"

namespace tarnel {

namespace io_detail {

namespace {

// Plain pointers: a thread-local with a destructor is registered through an
// allocation, and glibc aborts a thread for which that fails.
thread_local const std::weak_ptr<RuntimeState>* tls_runtime = nullptr;
thread_local RuntimeState* tls_worker_of = nullptr;

std::size_t default_worker_threads() { return processor_count(); }

}  // namespace

void enter_runtime_thread(const std::weak_ptr<RuntimeState>* runtime, RuntimeState* raw, bool worker) {
  tls_runtime = runtime;
  tls_worker_of = worker ? raw : nullptr;
}

std::weak_ptr<RuntimeState> current_thread_runtime() {
  if (tls_runtime == nullptr) return {};
  return *tls_runtime;
}

RuntimeState* current_worker_runtime() { return tls_worker_of; }

RuntimeState::RuntimeState(std::size_t worker_threads, std::size_t max_blocking_threads)
    : worker_threads_(worker_threads),
      scheduler_(worker_threads),
      max_blocking_threads_(max_blocking_threads) {}

RuntimeState::~RuntimeState() = default;

void RuntimeState::start(const std::shared_ptr<RuntimeState>& self) {
  scheduler_.work_started();
  holds_work_ = true;
  blocking_ = std::make_unique<BlockingPool>(max_blocking_threads_, self);
  self_ = self;
}

void RuntimeState::start_workers() {
  if (first_workers_started_.load(std::memory_order_acquire)) return;
  const std::lock_guard lock(first_workers_mutex_);
  if (first_workers_started_.load(std::memory_order_relaxed)) return;
  for (std::size_t i = 0; i < std::min(kFirstWorkers, worker_threads_); ++i)
    if (!add_worker()) break;
  if (!closing() && started_workers_.load(std::memory_order_relaxed) < worker_threads_) {
    try {
      watch_.emplace([this] { watch_late_jobs(); }, kWatchStackBytes);
      watch_->set_name("tn-watch");
    } catch (const std::system_error&) {
      // Without it the jobs that begin late still start workers.
    }
  }
  first_workers_started_.store(true, std::memory_order_release);
}

void RuntimeState::watch_late_jobs() {
  std::unique_lock lock(watch_mutex_);
  while (!closing() && started_workers_.load(std::memory_order_relaxed) < worker_threads_) {
    if (cpu_jobs_waiting() == 0) {
      // A job queued after the flag is up sees it and wakes the watch.
      watch_asleep_.store(true, std::memory_order_seq_cst);
      if (cpu_jobs_waiting() == 0)
        watch_wake_.wait(lock, [&] { return !watch_asleep_.load(std::memory_order_seq_cst) || closing(); });
      watch_asleep_.store(false, std::memory_order_seq_cst);
      continue;
    }
    const std::size_t begun = cpu_jobs_begun_.load(std::memory_order_seq_cst);
    if (watch_wake_.wait_for(lock, kWorkerPatience, [&] { return closing(); })) break;
    // Jobs waited for the whole patience and none began: every started
    // worker is held.
    if (cpu_jobs_waiting() != 0 && cpu_jobs_begun_.load(std::memory_order_seq_cst) == begun) {
      lock.unlock();
      bool added = false;
      try {
        added = add_worker();
      } catch (const std::bad_alloc&) {
        // Nothing catches it past this thread: the program would end. The
        // workers that run, and the jobs that begin late, go on without it.
      }
      lock.lock();
      if (!added) break;  // out of threads or memory, or all started
    }
  }
}

void RuntimeState::wake_watch() {
  if (!watch_asleep_.exchange(false, std::memory_order_seq_cst)) return;
  // Taken and let go: the watch is either inside its wait, which the
  // notification ends, or has yet to look at the flag.
  { const std::lock_guard lock(watch_mutex_); }
  watch_wake_.notify_one();
}

void RuntimeState::stop_watch() {
  {
    const std::lock_guard lock(watch_mutex_);
    watch_asleep_.store(false, std::memory_order_seq_cst);
  }
  watch_wake_.notify_one();
  // The watch takes no lock that its starter holds.
  const std::lock_guard lock(first_workers_mutex_);
  if (watch_) watch_->join();
}

bool RuntimeState::add_worker() {
  const std::lock_guard lock(workers_mutex_);
  if (closing() || workers_.size() >= worker_threads_) return false;
  try {
    workers_.emplace_back([this, weak = self_, index = workers_.size()] {
      enter_runtime_thread(&weak, this, true);
      scheduler_.run_worker(index);
    });
    // Named as it starts, so that a profile tells the workers from the
    // engine's threads.
    workers_.back().set_name("tn-worker");
  } catch (const std::system_error&) {
    // Out of threads or memory: the workers that run do the work.
    if (workers_.empty()) throw;
    return false;
  }
  started_workers_.store(workers_.size(), std::memory_order_relaxed);
  return true;
}

void RuntimeState::track(const std::shared_ptr<TaskCancel>& task) {
  TaskShard& shard = shard_of(*task);
  std::lock_guard lock(shard.mutex);
  shard.tasks.emplace(task->id, task);
}

void RuntimeState::untrack(TaskCancel& task) {
  TaskShard& shard = shard_of(task);
  std::lock_guard lock(shard.mutex);
  shard.tasks.erase(task.id);
}

void RuntimeState::mark_started(const std::shared_ptr<TaskCancel>& task) {
  bool cancel_now = false;
  {
    TaskShard& shard = shard_of(*task);
    std::lock_guard lock(shard.mutex);
    if (!shard.tasks.contains(task->id)) return;  // already over: nothing left to cancel
    task->started = true;
    // The shutdown marks the runtime closing before it looks through the
    // parts: it either finds this task started there or is seen closing now.
    cancel_now = closing();
  }
  if (cancel_now) cancel(task);
}

TaskStrand RuntimeState::new_task_strand() {
  // Asio frees a strand whose later parts (its count, its mutex) could not
  // be made through a pointer not yet set, which crashes.
  const MustNotFailAllocations whole;
  return asio::make_strand(task_executor());
}

namespace {

// Hands out a task's room for its cancel; the heap's memory once it is
// taken (a second cancel of one task) or too small.
template <class T>
class CancelRoomAllocator {
 public:
  using value_type = T;
  explicit CancelRoomAllocator(TaskCancel::CancelRoom& room) noexcept : room_(&room) {}
  template <class U>
  CancelRoomAllocator(const CancelRoomAllocator<U>& other) noexcept : room_(other.room()) {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) <= sizeof room_->bytes && alignof(T) <= alignof(std::max_align_t) &&
        !room_->taken.exchange(true, std::memory_order_acquire)) {
      return reinterpret_cast<T*>(room_->bytes);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* memory, std::size_t n) noexcept {
    if (reinterpret_cast<unsigned char*>(memory) == room_->bytes) {
      room_->taken.store(false, std::memory_order_release);
    } else {
      std::allocator<T>().deallocate(memory, n);
    }
  }
  TaskCancel::CancelRoom* room() const noexcept { return room_; }
  template <class U>
  bool operator==(const CancelRoomAllocator<U>& other) const noexcept {
    return room_ == other.room();
  }

 private:
  TaskCancel::CancelRoom* room_;
};

struct EmitCancel {
  std::shared_ptr<TaskCancel> task;
  void operator()() const { task->signal.emit(asio::cancellation_type::terminal); }
};

static_assert(sizeof(asio::detail::executor_op<EmitCancel, CancelRoomAllocator<void>>) <=
                  sizeof(TaskCancel::CancelRoom::bytes),
              "a task's cancel fits the room made for it");

}  // namespace

void RuntimeState::cancel(const std::shared_ptr<TaskCancel>& task) {
  // Dropped tasks and a shutdown cancel from destructors, which cannot fail.
  // The handler lives in the task's own room (the strand takes its memory
  // from the allocator it is given, not from the handler's), the job that
  // runs the strand in the worker executor's.
  task->strand.post(EmitCancel{task}, CancelRoomAllocator<void>(task->cancel_room));
}

void RuntimeState::run_here(UniqueFunction job) {
  // The jobs it runs see a worker of the runtime: they find it, and may not
  // block on it.
  const std::weak_ptr<RuntimeState>* const runtime = tls_runtime;
  RuntimeState* const worker_of = tls_worker_of;
  enter_runtime_thread(&self_, this, true);
  struct Restore {
    const std::weak_ptr<RuntimeState>* runtime;
    RuntimeState* worker_of;
    ~Restore() { enter_runtime_thread(runtime, worker_of, worker_of != nullptr); }
  } restore{runtime, worker_of};
  scheduler_.run_here(std::move(job));
}

TarnelResult<void> RuntimeState::submit_blocking(UniqueFunction job) {
  // Shutting down, the job is dropped, and with it its sender, so the task
  // ends without a value.
  return blocking_->submit(std::move(job));
}

void RuntimeState::shutdown() {
  closing_.store(true, std::memory_order_seq_cst);
  // Cancelled where they are found: a list of them would be allocated in a
  // destructor. A cancel only queues its handler, which takes no part's lock.
  for (std::size_t i = 0; i < kTaskShards; ++i) {
    std::lock_guard lock(task_shards_[i].mutex);
    for (auto& [id, weak] : task_shards_[i].tasks)
      if (auto task = weak.lock(); task && task->started) cancel(task);
  }
  // None start from here on. Workers leave once every task has unwound and
  // nothing is queued.
  stop_watch();
  if (std::exchange(holds_work_, false)) scheduler_.work_finished();
  std::vector<OwnedStackThread> workers;
  {
    const std::lock_guard lock(workers_mutex_);
    workers.swap(workers_);
  }
  for (OwnedStackThread& t : workers) t.join();
  blocking_->shutdown();
  // Results of blocking work that finished meanwhile resume cancelled
  // coroutines; let them unwind here.
  enter_runtime_thread(nullptr, this, true);
  scheduler_.drain();
  enter_runtime_thread(nullptr, nullptr, false);
}

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

TarnelError error_from_exception(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    if (e.code().category() == std::system_category() || e.code().category() == std::generic_category()) {
      // The text ends with the code's own message, which the error adds.
      std::string_view what = e.what();
      const std::string message = ": " + e.code().message();
      if (what.ends_with(message)) what.remove_suffix(message.size());
      return TarnelError::from_io(e.code().value(), what);
    }
    return TarnelError::external(e.what());
  } catch (...) {
    return TarnelError::external(exception_text(error));
  }
}

void runtime_dropped() {
  tarnel_panic(TarnelError::other("Attempted to use a Handle after its runtime was dropped"));
}

TarnelError runtime_gone_error() { return TarnelError::other("the runtime has shut down; no new work starts"); }

bool runtime_shut_down(const std::weak_ptr<RuntimeState>& runtime) {
  auto rt = runtime.lock();
  return !rt || rt->closing();
}

void task_lost(const std::weak_ptr<RuntimeState>& runtime) {
  // During a shutdown every task is cancelled; a joiner then unwinds too.
  if (runtime_shut_down(runtime)) throw asio::system_error(asio::error::operation_aborted);
  tarnel_stop("Runtime dropped task without completing it, likely it panicked");
}

TarnelError task_lost_error() {
  return TarnelError::other(
      "Runtime dropped task without completing it: its work was cancelled, or no memory was left for its error");
}

void task_threw(const Thrown& thrown) {
  // Work that ran out of memory broke no invariant: the joiner ran out with
  // it, and goes on as it would had its own allocation failed.
  try {
    std::rethrow_exception(thrown.error);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
  }
  constexpr std::string_view kLost = "Runtime dropped task without completing it, likely it panicked";
  const char* what = exception_text(thrown.error);
  try {
    tarnel_stop(fmt::format("{}: {}", kLost, what));
  } catch (const std::bad_alloc&) {
    tarnel_stop(what);  // no room for the longer text
  }
}

void check_block_on_allowed() {
  if (current_worker_runtime() != nullptr)
    tarnel_panic(TarnelError::assertion_failed(
        "block_on called on a worker thread of the runtime; await the work instead of blocking"));
}

void cancel_task(const std::weak_ptr<RuntimeState>& runtime, const std::weak_ptr<TaskCancel>& task) {
  if (auto rt = runtime.lock()) {
    if (auto live = task.lock()) rt->cancel(live);
  }
}

}  // namespace io_detail

const char* exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc& e) {
    // The program's allocation failures name their size. A plain one from a
    // library that allocates through the program's allocator was recorded on
    // this thread as it failed; one from elsewhere says only this.
    if (std::string_view(e.what()) != "std::bad_alloc") return e.what();
    const char* recorded = last_failed_allocation();
    return recorded != nullptr ? recorded : kFailedAllocationOfUnknownSize;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::optional<RuntimeHandle> RuntimeHandle::find() {
  std::weak_ptr<io_detail::RuntimeState> rt = io_detail::current_thread_runtime();
  if (rt.expired()) return std::nullopt;
  return RuntimeHandle(std::move(rt));
}

bool RuntimeHandle::is_alive() const {
  auto rt = state_.lock();
  return rt && !rt->closing();
}

std::shared_ptr<io_detail::RuntimeState> RuntimeHandle::upgrade() const {
  auto rt = state_.lock();
  if (!rt) io_detail::runtime_dropped();
  rt->start_workers();
  return rt;
}

asio::any_io_executor RuntimeHandle::executor() const { return upgrade()->executor(); }

void RuntimeHandle::run_here(io_detail::UniqueFunction job) const {
  io_detail::check_block_on_allowed();
  // An engine's thread may outlive the runtime: what it spawns then fails
  // as it would anywhere.
  const std::shared_ptr<io_detail::RuntimeState> rt = state_.lock();
  if (!rt || rt->closing()) {
    job();
    return;
  }
  rt->start_workers();
  rt->run_here(std::move(job));
}

bool RuntimeHandle::lent_here() { return io_detail::Scheduler::lent_here(); }

Runtime::Runtime(RuntimeOptions options)
    : state_(std::make_shared<io_detail::RuntimeState>(
          options.worker_threads.value_or(io_detail::default_worker_threads()) == 0
              ? 1
              : options.worker_threads.value_or(io_detail::default_worker_threads()),
          options.max_blocking_threads)) {
  state_->start(state_);
  if (!options.start_workers) return;
  try {
    state_->start_workers();
  } catch (...) {
    state_->shutdown();
    throw;
  }
}

Runtime::~Runtime() {
  if (io_detail::current_worker_runtime() == state_.get())
    tarnel_panic(TarnelError::assertion_failed("a runtime cannot be dropped on one of its own worker threads"));
  state_->shutdown();
}

RuntimeHandle Runtime::process() {
  static Runtime* const process_runtime = new Runtime();  // never shut down
  return process_runtime->handle();
}

}  // namespace tarnel
