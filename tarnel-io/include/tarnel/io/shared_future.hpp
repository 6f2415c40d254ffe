#pragma once
// `SharedFuture<T>`: one computation of a `TarnelResult<T>`, awaited by many.
//
// - Lazy: `SharedFuture(handle, work)` starts `work` on the runtime at the
//   first `get()` or `start()`; never when nobody asks.
// - `co_await fut.get()` yields a copy of the value, or the error in shared
//   form (kind Shared) to every awaiter. A cancelled `get()` throws
//   operation_aborted in its coroutine and leaves the computation running for
//   the other awaiters; nothing hangs, nothing leaks.
// - Copies share the computation; when the last copy is dropped a running
//   computation is cancelled. `downgrade()` gives a weak handle that does not
//   keep it alive.
// - `poll()` yields the result once complete, without waiting.
// - `SharedFuture::ready(result)` is complete from the start;
//   `SharedFuture::pending()` gives a future and the `SharedPromise` that
//   completes it (dropping the promise unfulfilled completes it with an error).
// T must be copyable (buffers and handles are cheap to copy).

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <tarnel/error/error.hpp>

#include "tarnel/io/detail/wait_list.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel {

namespace io_detail {

template <class T>
struct SharedFutureState {
  std::mutex mutex;
  WaitList waiters;
  std::optional<RuntimeHandle> handle;
  std::optional<asio::awaitable<TarnelResult<T>>> work;  // until started
  std::optional<Task<void>> task;                        // the running computation
  std::optional<std::variant<T, SharedError>> result;

  TarnelResult<T> copy_result() const {
    if (result->index() == 0) return std::get<0>(*result);
    return TarnelError::from_shared(std::get<1>(*result));
  }
  void complete(TarnelResult<T> outcome) {
    std::vector<std::unique_ptr<WaitNode>> woken;
    {
      std::lock_guard lock(mutex);
      if (result) return;
      if (outcome.ok()) {
        result.emplace(std::in_place_index<0>, std::move(outcome).value());
      } else {
        result.emplace(std::in_place_index<1>, SharedError(std::move(outcome).take_error()));
      }
      woken = waiters.take_all();
    }
    resume_all(std::move(woken));
  }
};

TarnelError shared_computation_cancelled();
TarnelError shared_promise_dropped();

template <class T>
asio::awaitable<void> run_shared(asio::awaitable<TarnelResult<T>> work, std::weak_ptr<SharedFutureState<T>> weak) {
  std::optional<TarnelResult<T>> outcome;
  try {
    outcome.emplace(co_await std::move(work));
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    outcome.emplace(is_cancellation(error) ? shared_computation_cancelled() : error_from_exception(error));
  }
  if (auto state = weak.lock()) state->complete(std::move(*outcome));
}

}  // namespace io_detail

template <class T>
class SharedPromise;
template <class T>
class WeakSharedFuture;

template <class T>
class SharedFuture {
 public:
  SharedFuture(RuntimeHandle handle, asio::awaitable<TarnelResult<T>> work)
      : state_(std::make_shared<io_detail::SharedFutureState<T>>()) {
    state_->handle.emplace(std::move(handle));
    state_->work.emplace(std::move(work));
  }

  static SharedFuture ready(TarnelResult<T> result) {
    SharedFuture future{std::make_shared<io_detail::SharedFutureState<T>>()};
    future.state_->complete(std::move(result));
    return future;
  }

  static std::pair<SharedFuture, SharedPromise<T>> pending() {
    auto state = std::make_shared<io_detail::SharedFutureState<T>>();
    return {SharedFuture(state), SharedPromise<T>(state)};
  }

  // Starts the computation if nobody has yet.
  void start() const { start(state_); }

  // The returned awaitable owns its share of the computation: it may outlive
  // this handle (spawned and the handle dropped before it first runs).
  asio::awaitable<TarnelResult<T>> get() const { return await_result(state_); }

  std::optional<TarnelResult<T>> poll() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->result) return std::nullopt;
    return state_->copy_result();
  }

  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  WeakSharedFuture<T> downgrade() const { return WeakSharedFuture<T>(state_); }

  // Whether both handles share one computation.
  friend bool operator==(const SharedFuture& a, const SharedFuture& b) { return a.state_ == b.state_; }

 private:
  friend class WeakSharedFuture<T>;
  using State = io_detail::SharedFutureState<T>;
  explicit SharedFuture(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static void start(const std::shared_ptr<State>& state) {
    std::optional<asio::awaitable<TarnelResult<T>>> work;
    std::optional<RuntimeHandle> handle;
    {
      std::lock_guard lock(state->mutex);
      if (!state->work) return;
      work = std::exchange(state->work, std::nullopt);
      handle = state->handle;
    }
    Task<void> task = handle->spawn(io_detail::run_shared<T>(std::move(*work), state));
    std::lock_guard lock(state->mutex);
    state->task.emplace(std::move(task));
  }

  static asio::awaitable<TarnelResult<T>> await_result(std::shared_ptr<State> state) {
    start(state);
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->result) co_return state->copy_result();
      }
      co_await io_detail::park(state, state->mutex, state->waiters, [&] { return state->result.has_value(); });
    }
  }

  std::shared_ptr<State> state_;
};

template <class T>
class WeakSharedFuture {
 public:
  WeakSharedFuture() = default;
  std::optional<SharedFuture<T>> upgrade() const {
    if (auto state = state_.lock()) return SharedFuture<T>(std::move(state));
    return std::nullopt;
  }

 private:
  friend class SharedFuture<T>;
  explicit WeakSharedFuture(std::weak_ptr<io_detail::SharedFutureState<T>> state) : state_(std::move(state)) {}
  std::weak_ptr<io_detail::SharedFutureState<T>> state_;
};

template <class T>
class SharedPromise {
 public:
  SharedPromise(SharedPromise&&) noexcept = default;
  SharedPromise& operator=(SharedPromise&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~SharedPromise() { drop(); }

  void complete(TarnelResult<T> result) && {
    auto state = std::move(state_);
    if (state) state->complete(std::move(result));
  }

 private:
  friend class SharedFuture<T>;
  explicit SharedPromise(std::shared_ptr<io_detail::SharedFutureState<T>> state) : state_(std::move(state)) {}
  void drop() {
    if (auto state = std::move(state_)) state->complete(io_detail::shared_promise_dropped());
  }
  std::shared_ptr<io_detail::SharedFutureState<T>> state_;
};

}  // namespace tarnel
