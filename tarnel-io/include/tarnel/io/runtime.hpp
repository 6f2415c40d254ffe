#pragma once
// The runtime: every piece of asynchronous, CPU-bound or blocking work of the
// library runs on one `Runtime` and is started through a `RuntimeHandle`.
//
// - `Runtime` owns a multi-threaded executor (at most one thread per
//   logical processor unless its options say otherwise; two start when a
//   handle is first used, the others when work queued for a free worker waits for
//   one or piles up) and a blocking pool (threads made on demand, at most
//   512).
//   Destroying it cancels every task, lets them unwind, waits for running
//   blocking work and joins all threads.
// - `RuntimeHandle` refers to a runtime weakly (copy it freely); spawning
//   through a handle whose runtime is gone stops the program with "Attempted
//   to use a Handle after its runtime was dropped". Threads that may outlive
//   the runtime (an engine's threads finishing an interrupted statement)
//   spawn with `try_spawn`, which refuses with an error instead.
// - `handle.spawn(awaitable)` runs a coroutine on its own strand and returns
//   a `Task<T>`: `co_await task.join()` yields the result; dropping the task
//   cancels the coroutine (Asio cancellation: its pending await throws
//   operation_aborted); `std::move(task).detach()` lets it run unattended.
//   `spawn_cpu(f)` runs a callable on a worker thread, `spawn_blocking(f)`
//   on the blocking pool; a callable whose task was dropped before it started
//   is never called. A coroutine starts inline on the spawning thread until it
//   first suspends; `spawn_cpu(awaitable)` queues its start instead, for
//   coroutines that compute before they wait.
// - Exceptions escaping spawned work become the task's error when T is a
//   `TarnelResult` (operation_aborted is a silent cancel). Otherwise a failed
//   allocation is thrown again where the task is joined, as if it had failed
//   there (a joiner that carries an error makes it its error); anything else
//   stops the program at the join with "Runtime dropped task without
//   completing it, likely it panicked", followed by what the work threw (a
//   thread that could not start, say). A `TarnelResult` task left without a
//   value while the runtime runs (no memory was left even for its error)
//   joins as an error.
// - `block_on(handle, awaitable)` runs work to its end from a thread that is
//   not a worker of the runtime (the main thread, DuckDB's threads, the
//   blocking pool); called on a worker thread it stops the program.
// - `handle.run_here(f)` lends such a thread to the runtime while it calls
//   `f`: what `f` spawns starts on it, and each coroutine made ready to
//   continue on it (by a send, say) runs on it too, without a wake, until
//   none is left; then it returns, and work still waiting on other threads
//   goes on on the workers. A consumer that hands its producer a credit
//   then runs the producer's next step itself.

#include <atomic>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <tarnel/error/error.hpp>

#include "tarnel/io/channel.hpp"
#include "tarnel/io/detail/runtime_state.hpp"

namespace tarnel {

// What an exception says, for a report: its own text, "memory allocation
// failed" for a plain failed allocation. Allocates nothing; the text lives as
// long as `error`.
const char* exception_text(const std::exception_ptr& error);

namespace io_detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// What work threw when its type cannot carry an error. Holding it takes no
// memory: a failed allocation is held as well as anything else.
struct Thrown {
  std::exception_ptr error;
};
// What a task's channel carries.
template <class T>
using Outcome = std::variant<Stored<T>, Thrown>;

template <class T>
struct IsTarnelResult : std::false_type {};
template <class T>
struct IsTarnelResult<TarnelResult<T>> : std::true_type {};

// Whether the exception is Asio's cancellation.
bool is_cancellation(const std::exception_ptr& error);
// The error that an exception escaping spawned work becomes.
TarnelError error_from_exception(const std::exception_ptr& error);
// The outcome of work that threw: nothing for a cancellation, else the error,
// or what was thrown when T cannot carry an error. Making it allocates: with
// no memory left for it there is none either, and the task ends without a
// value (which joining turns into an error when T carries one).
template <class T>
std::optional<Outcome<T>> outcome_of_exception(const std::exception_ptr& error) {
  if (is_cancellation(error)) return std::nullopt;
  try {
    if constexpr (IsTarnelResult<T>::value) {
      return Outcome<T>(std::in_place_index<0>, error_from_exception(error));
    } else {
      return Outcome<T>(Thrown{error});
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

[[noreturn]] void runtime_dropped();
TarnelError runtime_gone_error();
[[noreturn]] void task_lost(const std::weak_ptr<RuntimeState>& runtime);
// What joining a task that ended without a value yields when its type
// carries an error: its work was cancelled, or failed where no memory was
// left for the error.
TarnelError task_lost_error();
// At the join of work that threw: a failed allocation thrown again, else the stop.
[[noreturn]] void task_threw(const Thrown& thrown);
// The value of a task's outcome; what its work threw goes on as `task_threw` says.
template <class T>
Stored<T> value_of(Outcome<T>&& outcome) {
  if (Thrown* thrown = std::get_if<Thrown>(&outcome)) task_threw(*thrown);
  return std::move(std::get<0>(outcome));
}
void check_block_on_allowed();
// Whether a task that ended without a value was cut short by a shutdown.
bool runtime_shut_down(const std::weak_ptr<RuntimeState>& runtime);
void cancel_task(const std::weak_ptr<RuntimeState>& runtime, const std::weak_ptr<TaskCancel>& task);

template <class T>
asio::awaitable<void> run_task(asio::awaitable<T> work, OneShotSender<Outcome<T>> tx) {
  std::optional<Outcome<T>> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      out.emplace(std::in_place_index<0>);
    } else {
      out.emplace(std::in_place_index<0>, co_await std::move(work));
    }
  } catch (...) {
    out = outcome_of_exception<T>(std::current_exception());
  }
  if (out) tx.send(std::move(*out));
}

// `work`, begun only once a worker takes it from the runtime's shared queue
// (so that an idle worker is woken for it). The runtime outlives the step
// that begins it: only its workers run that step.
template <class T>
asio::awaitable<T> start_queued(RuntimeState& runtime, asio::awaitable<T> work) {
  const RuntimeState::Clock::time_point queued_at = runtime.cpu_job_queued();
  co_await asio::post(runtime.executor(), asio::use_awaitable);
  runtime.cpu_job_started(queued_at);
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
  } else {
    auto awaited = co_await std::move(work);
    co_return awaited;
  }
}

// Set when the task of a callable is dropped (not detached): a callable that
// has not started is then skipped.
using AbandonFlag = std::shared_ptr<std::atomic<bool>>;

template <class R, class F>
void call_and_send(F& f, OneShotSender<Outcome<R>>& tx, const AbandonFlag& abandoned) {
  if (abandoned->load(std::memory_order_acquire)) return;
  std::optional<Outcome<R>> out;
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      out.emplace(std::in_place_index<0>);
    } else {
      out.emplace(std::in_place_index<0>, f());
    }
  } catch (...) {
    out = outcome_of_exception<R>(std::current_exception());
  }
  if (out) tx.send(std::move(*out));
}

struct TaskDone {
  std::weak_ptr<RuntimeState> runtime;
  std::shared_ptr<TaskCancel> task;
  void operator()(std::exception_ptr) {
    if (auto rt = runtime.lock()) rt->untrack(*task);
    // The signal must outlive the coroutine's last step; release it later,
    // on this thread once the step is over (no other worker is woken for it).
    auto strand = task->strand;
    asio::defer(strand, [keep = std::move(task)] {});
  }
};

}  // namespace io_detail

template <class T>
class [[nodiscard]] Task {
 public:
  using Value = io_detail::Stored<T>;

  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      abort();
      receiver_ = std::move(other.receiver_);
      cancel_ = std::move(other.cancel_);
      abandoned_ = std::move(other.abandoned_);
      runtime_ = std::move(other.runtime_);
    }
    return *this;
  }
  ~Task() { abort(); }

  // The work's result. A cancelled join throws operation_aborted and leaves
  // the result in place for a later join.
  asio::awaitable<T> join() {
    std::optional<io_detail::Outcome<T>> outcome = co_await receiver_.recv();
    if (!outcome) {
      if constexpr (io_detail::IsTarnelResult<T>::value) {
        if (!io_detail::runtime_shut_down(runtime_)) co_return io_detail::task_lost_error();
      }
      io_detail::task_lost(runtime_);
    }
    Value value = io_detail::value_of<T>(std::move(*outcome));
    if constexpr (!std::is_void_v<T>) co_return std::move(value);
  }

  // Blocks the calling thread (never a worker of the runtime) until the
  // result arrives.
  T blocking_join() {
    io_detail::check_block_on_allowed();
    std::optional<io_detail::Outcome<T>> outcome = receiver_.blocking_recv();
    if (!outcome) {
      if constexpr (io_detail::IsTarnelResult<T>::value) {
        if (io_detail::runtime_shut_down(runtime_))
          return TarnelError::other("the runtime shut down before the work finished");
        return io_detail::task_lost_error();
      }
      io_detail::task_lost(runtime_);
    }
    Value value = io_detail::value_of<T>(std::move(*outcome));
    if constexpr (!std::is_void_v<T>) return value;
  }

  // Whether the work has ended (with or without a result).
  bool is_finished() const { return receiver_.is_terminated(); }

  // Lets the work run to its end unattended; its result is dropped.
  void detach() && {
    cancel_.reset();
    abandoned_.reset();
    OneShotReceiver<io_detail::Outcome<T>> dropped = std::move(receiver_);
  }

  // Cancels the work now (as dropping the task does).
  void abort() {
    if (auto abandoned = std::exchange(abandoned_, nullptr)) abandoned->store(true, std::memory_order_release);
    std::weak_ptr<io_detail::TaskCancel> cancel = std::exchange(cancel_, {});
    if (!receiver_.is_terminated()) io_detail::cancel_task(runtime_, cancel);
  }

 private:
  friend class RuntimeHandle;
  Task(OneShotReceiver<io_detail::Outcome<T>> receiver, std::weak_ptr<io_detail::TaskCancel> cancel,
       std::weak_ptr<io_detail::RuntimeState> runtime, io_detail::AbandonFlag abandoned = nullptr)
      : receiver_(std::move(receiver)),
        cancel_(std::move(cancel)),
        abandoned_(std::move(abandoned)),
        runtime_(std::move(runtime)) {}

  OneShotReceiver<io_detail::Outcome<T>> receiver_;
  // Coroutines, until detached. Weak: the strand inside must not outlive the
  // runtime; the running coroutine owns it.
  std::weak_ptr<io_detail::TaskCancel> cancel_;
  io_detail::AbandonFlag abandoned_;                // callables, until detached
  std::weak_ptr<io_detail::RuntimeState> runtime_;
};

class RuntimeHandle {
 public:
  // The runtime whose thread (worker or blocking) calls this; none elsewhere.
  static std::optional<RuntimeHandle> find();

  // Whether the runtime still runs.
  bool is_alive() const;
  // The runtime, for the length of one submission; stops when it is gone.
  std::shared_ptr<io_detail::RuntimeState> upgrade() const;
  // The multi-threaded executor (not a strand), e.g. for timers.
  asio::any_io_executor executor() const;

  // Calls `job` with the calling thread lent to the runtime (see above); on
  // a worker thread it stops the program. Once the runtime is gone or shuts
  // down, `job` is called without it.
  void run_here(io_detail::UniqueFunction job) const;
  // Whether the calling thread is lent to a runtime by `run_here` now.
  static bool lent_here();

  template <class T>
  Task<T> spawn(asio::awaitable<T> work) const {
    std::shared_ptr<io_detail::RuntimeState> rt = upgrade();
    auto [tx, rx] = oneshot<io_detail::Outcome<T>>();
    // A runtime shutting down takes no new work: the task ends at once
    // without a value (its threads may already be gone).
    if (rt->closing()) return Task<T>(std::move(rx), {}, rt);
    auto cancel = std::make_shared<io_detail::TaskCancel>(rt->new_task_strand(), rt->next_task_id());
    // Registered before it starts: once started, its spawn cannot fail.
    rt->track(cancel);
    // What Asio throws failed before the coroutine's first step and was
    // unwound. Past that step nothing it needs can fail (the executor holds
    // the strand in place, a queued job always finds room), bar the memory
    // of Asio's own handlers, whose failure there stops the program.
    try {
      asio::co_spawn(cancel->strand, io_detail::run_task<T>(std::move(work), std::move(tx)),
                     asio::bind_cancellation_slot(cancel->signal.slot(), io_detail::TaskDone{rt, cancel}));
    } catch (...) {
      rt->untrack(*cancel);
      throw;
    }
    rt->mark_started(cancel);
    return Task<T>(std::move(rx), cancel, rt);
  }

  // `spawn` for threads that may still run after the runtime is gone or
  // shutting down: an error then, and the work is dropped unstarted.
  template <class T>
  TarnelResult<Task<T>> try_spawn(asio::awaitable<T> work) const {
    // Held across the spawn: the runtime cannot go between check and use.
    const std::shared_ptr<io_detail::RuntimeState> rt = state_.lock();
    if (!rt || rt->closing()) return io_detail::runtime_gone_error();
    return spawn(std::move(work));
  }

  // Work that mostly waits on I/O; runs as `spawn` does.
  template <class T>
  Task<T> spawn_io(asio::awaitable<T> work) const {
    return spawn(std::move(work));
  }

  // A coroutine that computes before it first waits: spawned as `spawn` does,
  // but started by whichever worker is free rather than on the caller's thread.
  template <class T>
  Task<T> spawn_cpu(asio::awaitable<T> work) const {
    return spawn(io_detail::start_queued(*upgrade(), std::move(work)));
  }

  // A CPU-bound callable, run on a worker thread (it occupies the worker).
  template <class F, class R = std::invoke_result_t<F&>>
  Task<R> spawn_cpu(F f) const {
    std::shared_ptr<io_detail::RuntimeState> rt = upgrade();
    auto [tx, rx] = oneshot<io_detail::Outcome<R>>();
    if (rt->closing()) return Task<R>(std::move(rx), {}, rt);
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    asio::post(rt->executor(),
               io_detail::UniqueFunction([f = std::move(f), tx = std::move(tx), abandoned, state = rt.get(),
                                          queued_at = rt->cpu_job_queued()]() mutable {
                 state->cpu_job_started(queued_at);
                 io_detail::call_and_send<R>(f, tx, abandoned);
               }));
    return Task<R>(std::move(rx), {}, rt, std::move(abandoned));
  }

  // A callable that blocks (file reads and writes), run on the blocking pool.
  template <class F, class R = std::invoke_result_t<F&>>
  Task<R> spawn_blocking(F f) const {
    std::shared_ptr<io_detail::RuntimeState> rt = upgrade();
    auto [tx, rx] = oneshot<io_detail::Outcome<R>>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    TarnelResult<void> queued = rt->submit_blocking(
        io_detail::UniqueFunction([f = std::move(f), tx = std::move(tx), abandoned]() mutable {
          io_detail::call_and_send<R>(f, tx, abandoned);
        }));
    if (!queued.ok()) {
      auto [failed_tx, failed_rx] = oneshot<io_detail::Outcome<R>>();
      if constexpr (io_detail::IsTarnelResult<R>::value) {
        failed_tx.send(io_detail::Outcome<R>(std::in_place_index<0>, std::move(queued).take_error()));
      } else {
        failed_tx.send(io_detail::Outcome<R>(
            io_detail::Thrown{std::make_exception_ptr(std::runtime_error(queued.error().to_string()))}));
      }
      return Task<R>(std::move(failed_rx), {}, rt);
    }
    return Task<R>(std::move(rx), {}, rt, std::move(abandoned));
  }

  friend bool operator==(const RuntimeHandle& a, const RuntimeHandle& b) {
    return !a.state_.owner_before(b.state_) && !b.state_.owner_before(a.state_);
  }

 private:
  friend class Runtime;
  explicit RuntimeHandle(std::weak_ptr<io_detail::RuntimeState> state) : state_(std::move(state)) {}
  std::weak_ptr<io_detail::RuntimeState> state_;
};

struct RuntimeOptions {
  // Worker threads; by default one per logical processor (`processor_count()`).
  std::optional<std::size_t> worker_threads;
  std::size_t max_blocking_threads = 512;
  // Starts the first workers as the runtime is built, which then throws
  // `std::system_error` when not one can start; by default they start with
  // the first use of a handle.
  bool start_workers = false;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  RuntimeHandle handle() const { return RuntimeHandle(state_); }
  std::size_t worker_threads() const { return state_->worker_threads(); }

  // The process-wide runtime, made on first use and never shut down.
  static RuntimeHandle process();

 private:
  std::shared_ptr<io_detail::RuntimeState> state_;
};

// Runs `work` on the runtime and blocks the calling thread until it ends.
// Work cut short by the runtime's shutdown yields an error when T is a
// `TarnelResult`, and stops the program otherwise.
template <class T>
T block_on(const RuntimeHandle& handle, asio::awaitable<T> work) {
  io_detail::check_block_on_allowed();
  return handle.spawn(std::move(work)).blocking_join();
}

// As `block_on`, but the work starts on the calling thread lent to the
// runtime (`run_here`), with whatever it makes ready there: work that never
// waits on another thread (a local file's reads) ends without waking a
// worker, and without a worker's first run.
template <class T>
T block_on_here(const RuntimeHandle& handle, asio::awaitable<T> work) {
  std::optional<Task<T>> task;
  handle.run_here([&] { task.emplace(handle.spawn(std::move(work))); });
  return task->blocking_join();
}

}  // namespace tarnel
