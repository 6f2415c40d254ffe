#pragma once
// Channels between coroutines (and plain threads) of the runtime.
//
// One-shot: `auto [tx, rx] = oneshot<T>();` carries at most one value.
//   - `tx.send(v)` delivers it, or returns false (dropping v) when the
//     receiver is gone. Dropping an unsent sender closes the channel.
//   - `co_await rx.recv()` yields the value, or nullopt once the sender is
//     gone without sending. `rx.blocking_recv()` is the same for threads
//     outside the runtime. Dropping the receiver drops a delivered value.
//
// Multi-producer: `auto [tx, rx] = channel<T>(capacity);` (bounded, capacity
// at least 1) or `unbounded_channel<T>()`. Senders are copyable.
//   - `co_await tx.send(v)` waits for room and returns true, or returns false
//     (dropping v) once the receiver is gone or the channel was closed.
//     `tx.try_send(std::move(v))` never waits; v is moved from only when sent.
//   - `co_await rx.recv()` yields the oldest value; nullopt once every sender
//     is gone (or the channel was closed) and nothing is queued.
//   - `rx.close()` / dropping the receiver ("receiver gone") makes every
//     send fail; `tx.close_channel()` ends the stream for the receiver after
//     the queued values even while other senders still exist.
//
// Cancellation: a cancelled `recv` or `send` throws operation_aborted in the
// awaiting coroutine and changes nothing: no queued value is lost, a value
// whose send was cancelled is dropped with the coroutine.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <tarnel/error/stop.hpp>

#include "tarnel/io/detail/wait_list.hpp"

namespace tarnel {

namespace io_detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable ready_cv;  // for blocking_recv
  WaitList receivers;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped
  bool receiver_gone = false;

  std::vector<std::unique_ptr<WaitNode>> finish_sender() {
    sender_done = true;
    ready_cv.notify_all();
    return receivers.take_all();
  }
};

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  WaitList receivers;
  WaitList senders;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t sender_count = 1;
  bool receiver_gone = false;
  bool closed = false;
};

}  // namespace io_detail

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot();

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // Delivers `value`; false when the receiver is gone (the value is dropped).
  bool send(T value) {
    TN_ASSERT(state_ != nullptr, "one-shot sender used after send");
    auto state = std::move(state_);
    std::vector<std::unique_ptr<io_detail::WaitNode>> waiters;
    {
      std::lock_guard lock(state->mutex);
      if (state->receiver_gone) {
        state->sender_done = true;
        return false;  // `value` is dropped outside the lock
      }
      state->value.emplace(std::move(value));
      waiters = state->finish_sender();
    }
    io_detail::resume_all(std::move(waiters));
    return true;
  }

  // Whether the receiver is gone (a send would fail).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
  explicit OneShotSender(std::shared_ptr<io_detail::OneShotState<T>> state) : state_(std::move(state)) {}
  void drop() {
    if (!state_) return;
    std::vector<std::unique_ptr<io_detail::WaitNode>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      waiters = state_->finish_sender();
    }
    io_detail::resume_all(std::move(waiters));
    state_.reset();
  }
  std::shared_ptr<io_detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { drop(); }

  // The value once sent; nullopt when the sender is gone without sending (or
  // the value was already taken).
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    TN_ASSERT(state != nullptr, "one-shot receiver used after it was moved");
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->sender_done) co_return take(*state);
      }
      co_await io_detail::park(state, state->mutex, state->receivers, [&] { return state->sender_done; });
    }
  }

  // For threads outside the runtime: blocks until the sender is done.
  std::optional<T> blocking_recv() {
    TN_ASSERT(state_ != nullptr, "one-shot receiver used after it was moved");
    std::unique_lock lock(state_->mutex);
    state_->ready_cv.wait(lock, [&] { return state_->sender_done; });
    return take(*state_);
  }

  // The value if it has arrived; never waits.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return take(*state_);
  }

  // Whether the sender is done (sent or dropped).
  bool is_terminated() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->sender_done;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
  explicit OneShotReceiver(std::shared_ptr<io_detail::OneShotState<T>> state) : state_(std::move(state)) {}
  static std::optional<T> take(io_detail::OneShotState<T>& state) { return std::exchange(state.value, std::nullopt); }
  void drop() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped = take(*state_);
    }
    state_.reset();
  }
  std::shared_ptr<io_detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<io_detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

enum class TrySend { Sent, Full, Closed };

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->sender_count;
    }
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { drop(); }

  // Waits for room; false (dropping `value`) when the receiver is gone or the
  // channel was closed.
  asio::awaitable<bool> send(T value) {
    auto state = state_;
    TN_ASSERT(state != nullptr, "channel sender used after it was moved");
    for (;;) {
      switch (try_send(std::move(value))) {  // NOLINT(bugprone-use-after-move): moves only when it sends
        case TrySend::Sent: co_return true;
        case TrySend::Closed: co_return false;
        case TrySend::Full: break;
      }
      co_await io_detail::park(state, state->mutex, state->senders, [&] {
        return state->receiver_gone || state->closed || state->queue.size() < state->capacity;
      });
    }
  }

  // Never waits; `value` is moved from only when the result is Sent.
  TrySend try_send(T&& value) {
    if (!state_) return TrySend::Closed;
    std::vector<std::unique_ptr<io_detail::WaitNode>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone || state_->closed) return TrySend::Closed;
      if (state_->queue.size() >= state_->capacity) return TrySend::Full;
      state_->queue.push_back(std::move(value));
      waiters = state_->receivers.take_all();
    }
    io_detail::resume_all(std::move(waiters));
    return TrySend::Sent;
  }

  // Ends the stream for the receiver after the queued values, whatever other
  // senders still exist; later sends fail.
  void close_channel() {
    if (!state_) return;
    std::vector<std::unique_ptr<io_detail::WaitNode>> waiters, senders;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      waiters = state_->receivers.take_all();
      senders = state_->senders.take_all();
    }
    io_detail::resume_all(std::move(waiters));
    io_detail::resume_all(std::move(senders));
  }

  // Whether sends fail (receiver gone or channel closed).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone || state_->closed;
  }

 private:
  template <class U>
  friend class ChannelFactory;
  explicit Sender(std::shared_ptr<io_detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void drop() {
    if (!state_) return;
    std::vector<std::unique_ptr<io_detail::WaitNode>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->sender_count == 0) waiters = state_->receivers.take_all();
    }
    io_detail::resume_all(std::move(waiters));
    state_.reset();
  }
  std::shared_ptr<io_detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { drop(); }

  // The oldest queued value; nullopt once the stream has ended.
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    TN_ASSERT(state != nullptr, "channel receiver used after it was moved");
    for (;;) {
      std::optional<T> value = try_recv();
      if (value) co_return value;
      if (is_ended()) co_return std::nullopt;
      co_await io_detail::park(state, state->mutex, state->receivers, [&] {
        return !state->queue.empty() || state->sender_count == 0 || state->closed || state->receiver_gone;
      });
    }
  }

  // The oldest queued value if any; never waits.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::optional<T> value;
    std::vector<std::unique_ptr<io_detail::WaitNode>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->queue.empty()) return std::nullopt;
      value.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
      // One slot freed: one sender may use it. A woken sender always retries,
      // so the wake-up is never lost.
      waiters = state_->senders.take_one();
    }
    io_detail::resume_all(std::move(waiters));
    return value;
  }

  // Whether `recv` would answer at once: a value is queued, or none can come.
  bool ready() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->queue.empty() || state_->sender_count == 0 || state_->closed || state_->receiver_gone;
  }

  // Whether nothing is queued and nothing more can arrive.
  bool is_ended() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->queue.empty() && (state_->sender_count == 0 || state_->closed || state_->receiver_gone);
  }

  // The receiver is gone for the senders: every later send fails. Queued
  // values can still be received, then the stream ends.
  void close() {
    if (!state_) return;
    std::vector<std::unique_ptr<io_detail::WaitNode>> senders;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      senders = state_->senders.take_all();
    }
    io_detail::resume_all(std::move(senders));
  }

 private:
  template <class U>
  friend class ChannelFactory;
  explicit Receiver(std::shared_ptr<io_detail::ChannelState<T>> state) : state_(std::move(state)) {}
  // Runs in a destructor, where no allocation may fail: the queued values
  // leave one at a time (a deque to take them all at once is allocated even
  // empty), each dropped outside the lock.
  void drop() {
    if (!state_) return;
    std::vector<std::unique_ptr<io_detail::WaitNode>> senders;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      senders = state_->senders.take_all();
    }
    io_detail::resume_all(std::move(senders));
    for (;;) {
      std::optional<T> dropped;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) break;
        dropped.emplace(std::move(state_->queue.front()));
        state_->queue.pop_front();
      }
    }
    state_.reset();
  }
  std::shared_ptr<io_detail::ChannelState<T>> state_;
};

template <class T>
class ChannelFactory {
 public:
  static std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity) {
    auto state = std::make_shared<io_detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
  }
};

// A channel holding at most `capacity` (at least 1) unreceived values.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  TN_ASSERT(capacity > 0, "channel capacity must be at least 1");
  return ChannelFactory<T>::make(capacity);
}

// A channel whose sends never wait.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return ChannelFactory<T>::make(std::numeric_limits<std::size_t>::max());
}

}  // namespace tarnel
