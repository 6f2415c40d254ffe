#pragma once
// Parking of coroutines for the primitives of this component (channels,
// shared futures). A primitive keeps a mutex and one `WaitList` per kind of
// waiter; a coroutine parks with `park` and is resumed by `resume_all` after
// a state change, then re-checks the state itself (wake-ups may be spurious).
//
// Cancellation: `park` honours the coroutine's cancellation slot. A cancelled
// waiter is unlinked under the mutex and resumed with operation_aborted, which
// the awaiting coroutine sees as an exception (Asio's convention). A waiter is
// resumed exactly once, on its own executor, so it never hangs and never
// leaks. Cancellation signals must be emitted on the coroutine's executor,
// which the runtime guarantees by running each task on its own strand.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace tarnel::io_detail {

class WaitNode {
 public:
  virtual ~WaitNode() = default;
  // Hands the waiter back to its executor; `aborted` when it was cancelled.
  virtual void resume(bool aborted) && = 0;
  std::uint64_t id = 0;
};

// The parked waiters of one kind; guarded by the owning primitive's mutex.
class WaitList {
 public:
  // Room for one more waiter, and the id it will have: the next `add`, made
  // with the owning mutex held since, allocates nothing.
  std::uint64_t reserve_one() {
    if (nodes_.size() == nodes_.capacity()) nodes_.reserve(std::max<std::size_t>(2 * nodes_.capacity(), 4));
    return last_id_ + 1;
  }
  void add(std::unique_ptr<WaitNode> node) noexcept {
    node->id = ++last_id_;
    nodes_.push_back(std::move(node));
  }
  std::unique_ptr<WaitNode> remove(std::uint64_t id) {
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      if ((*it)->id == id) {
        std::unique_ptr<WaitNode> node = std::move(*it);
        nodes_.erase(it);
        return node;
      }
    }
    return nullptr;
  }
  // Takes every waiter; resume them with `resume_all` after unlocking.
  std::vector<std::unique_ptr<WaitNode>> take_all() { return std::exchange(nodes_, {}); }
  // Takes the oldest waiter, if any.
  std::vector<std::unique_ptr<WaitNode>> take_one() {
    std::vector<std::unique_ptr<WaitNode>> out;
    if (!nodes_.empty()) {
      out.push_back(std::move(nodes_.front()));
      nodes_.erase(nodes_.begin());
    }
    return out;
  }
  bool empty() const { return nodes_.empty(); }

 private:
  std::vector<std::unique_ptr<WaitNode>> nodes_;
  std::uint64_t last_id_ = 0;
};

inline void resume_all(std::vector<std::unique_ptr<WaitNode>> nodes) {
  for (auto& node : nodes) std::move(*node).resume(false);
}

template <class Handler>
class HandlerNode final : public WaitNode {
 public:
  // Made before the wait begins, without its handler: the handler comes in
  // `park`'s initiation, where nothing may allocate.
  HandlerNode() = default;
  void set_handler(Handler handler) noexcept { handler_.emplace(std::move(handler)); }
  void resume(bool aborted) && override {
    auto executor = asio::get_associated_executor(*handler_);
    // Deferred: the thread that completes the wait usually goes idle next and
    // resumes the waiter itself, instead of waking another thread for it.
    asio::defer(executor, [h = std::move(*handler_), aborted]() mutable {
      asio::get_associated_cancellation_slot(h).clear();
      std::move(h)(aborted ? std::error_code(asio::error::operation_aborted) : std::error_code());
    });
  }

 private:
  std::optional<Handler> handler_;
};

// Installed in the waiter's cancellation slot; keeps the primitive alive
// while the waiter is parked.
struct CancelParked {
  std::shared_ptr<void> keep_alive;
  std::mutex* mutex;
  WaitList* list;
  std::uint64_t id;
  void operator()(asio::cancellation_type) const {
    std::unique_ptr<WaitNode> node;
    {
      std::lock_guard lock(*mutex);
      node = list->remove(id);
    }
    if (node) std::move(*node).resume(true);
  }
};

// Parks the calling coroutine in `list` unless `ready()` (evaluated with
// `mutex` held) already holds. Returns when woken; throws operation_aborted
// when cancelled. `keep_alive` owns `mutex` and `list`.
//
// The wait's initiation runs inside the coroutine's suspension, where an
// exception ends the process: what the wait needs (the waiter's node, its
// room in the list, the cancellation handler) is made beforehand, in the
// coroutine, where a failed allocation is the coroutine's own exception. The
// mutex is held from the check of `ready` until the waiter is in the list.
template <class Ready>
asio::awaitable<void> park(std::shared_ptr<void> keep_alive, std::mutex& mutex, WaitList& list, Ready ready) {
  using Handler = typename asio::async_result<std::decay_t<decltype(asio::use_awaitable)>,
                                              void(std::error_code)>::handler_type;
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot slot = cancellation.slot();
  std::unique_lock lock(mutex);
  if (ready()) co_return;
  auto node = std::make_unique<HandlerNode<Handler>>();
  auto initiate = [&](auto handler) noexcept {
    static_assert(std::is_same_v<decltype(handler), Handler>);
    node->set_handler(std::move(handler));
    list.add(std::move(node));
    lock.unlock();
  };
  auto wait = asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(initiate, asio::use_awaitable);
  const std::uint64_t id = list.reserve_one();
  if (slot.is_connected()) slot.template emplace<CancelParked>(CancelParked{keep_alive, &mutex, &list, id});
  co_await std::move(wait);
}

}  // namespace tarnel::io_detail
