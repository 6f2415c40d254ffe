#include "tarnel/layout/sequence_id.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tarnel/error/stop.hpp>
#include <tarnel/utils/spin_mutex.hpp>

namespace tarnel {
namespace sequence_detail {

using Path = std::vector<uint64_t>;

// One pending `wait_for_turn`: completed at most once, by its turn coming or
// by cancellation, always on the waiter's own executor.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void complete(asio::error_code ec) = 0;
};

// Every worker of a write makes and drops identifiers, so the order's lock
// is held for set operations only: the nodes of `live_` are made and freed
// outside it (allocating under it made the writer's threads queue on it).
class SequenceOrder {
 public:
  void register_path(const Path& path) {
    std::set<Path> made;
    made.insert(path);
    std::set<Path>::node_type node = made.extract(made.begin());
    std::lock_guard lock(mutex_);
    live_.insert(std::move(node));
  }

  void remove_path(const Path& path) {
    std::shared_ptr<Waiter> wake;
    std::set<Path>::node_type removed_node;  // freed after the lock is let go
    {
      std::lock_guard lock(mutex_);
      const auto removed = live_.find(path);
      if (removed == live_.end()) return;
      // Only dropping the first path gives the turn to another.
      const bool was_first = removed == live_.begin();
      removed_node = live_.extract(removed);
      if (!was_first) return;
      if (!live_.empty()) {
        const auto it = waiters_.find(*live_.begin());
        if (it != waiters_.end()) {
          wake = std::move(it->second);
          waiters_.erase(it);
        }
      } else if (!waiters_.empty()) {
        tarnel_stop("all wakers must have been removed");
      }
    }
    if (wake) wake->complete({});
  }

  bool is_first(const Path& path) {
    std::lock_guard lock(mutex_);
    return !live_.empty() && *live_.begin() == path;
  }

  // The entry `wait` stores a waiter in, made beforehand: `wait` runs where
  // nothing may allocate.
  using WaiterEntry = std::map<Path, std::shared_ptr<Waiter>>::node_type;
  static WaiterEntry waiter_entry(const Path& path) {
    std::map<Path, std::shared_ptr<Waiter>> made;
    made.emplace(path, nullptr);
    return made.extract(made.begin());
  }

  // Completes `waiter` at once when the entry's path is first, else stores
  // it there (a waiter stored for the path before is replaced).
  void wait(WaiterEntry entry, std::shared_ptr<Waiter> waiter) noexcept {
    WaiterEntry dropped;  // a waiter's entry taken out, freed after the lock is let go
    {
      std::lock_guard lock(mutex_);
      if (live_.empty()) tarnel_stop("if we have a future, we must have at least one active sequence");
      if (*live_.begin() != entry.key()) {
        entry.mapped() = std::move(waiter);
        auto inserted = waiters_.insert(std::move(entry));
        if (!inserted.inserted) std::swap(inserted.position->second, inserted.node.mapped());
        dropped = std::move(inserted.node);
        return;
      }
      const auto stored = waiters_.find(entry.key());
      if (stored != waiters_.end()) dropped = waiters_.extract(stored);
    }
    waiter->complete({});
  }

  void cancel(const Path& path, const std::shared_ptr<Waiter>& waiter) {
    {
      std::lock_guard lock(mutex_);
      const auto it = waiters_.find(path);
      if (it != waiters_.end() && it->second == waiter) waiters_.erase(it);
    }
    waiter->complete(asio::error::operation_aborted);
  }

 private:
  SpinMutex mutex_;
  std::set<Path> live_;  // lexicographic order of std::vector: a prefix sorts first
  std::map<Path, std::shared_ptr<Waiter>> waiters_;
};

// Made without its handler, which comes as the wait begins.
template <class Handler>
class WaiterOf final : public Waiter {
 public:
  void set_handler(Handler handler) noexcept { handler_.emplace(std::move(handler)); }

  void complete(asio::error_code ec) override {
    if (!handler_ || done_.exchange(true)) return;
    auto executor = asio::get_associated_executor(*handler_);
    asio::post(executor, [handler = std::move(*handler_), ec]() mutable {
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(ec);
    });
  }

 private:
  std::optional<Handler> handler_;
  std::atomic<bool> done_{false};
};

}  // namespace sequence_detail

SequenceId::SequenceId(std::vector<uint64_t> path, std::shared_ptr<sequence_detail::SequenceOrder> order)
    : path_(std::move(path)), order_(std::move(order)) {
  order_->register_path(path_);
}

SequenceId SequenceId::root() { return SequenceId({0}, std::make_shared<sequence_detail::SequenceOrder>()); }

SequenceId SequenceId::descend(SequenceId id) {
  std::vector<uint64_t> path = id.path_;
  path.push_back(0);
  return SequenceId(std::move(path), id.order_);
  // `id` is dropped here, after its child is registered.
}

SequenceId SequenceId::advance() {
  if (path_.empty()) tarnel_stop("must have at least one element");
  std::vector<uint64_t> next = path_;
  ++next.back();
  SequenceId successor(std::move(next), order_);
  std::swap(*this, successor);
  return successor;
}

std::pair<SequenceId, SequenceId> SequenceId::split(SequenceId id) {
  SequenceId current = id.advance();
  return {descend(std::move(current)), std::move(id)};
}

std::pair<SequenceId, SequenceId> SequenceId::end_places(SequenceId eof) {
  SequenceId rest = descend(std::move(eof));
  SequenceId held = rest.advance();
  return {std::move(held), std::move(rest)};
}

SequenceId& SequenceId::operator=(SequenceId&& other) noexcept {
  if (this != &other) {
    drop();
    path_ = std::move(other.path_);
    order_ = std::move(other.order_);
  }
  return *this;
}

SequenceId::~SequenceId() { drop(); }

void SequenceId::drop() noexcept {
  if (!order_) return;
  order_->remove_path(path_);
  order_.reset();
}

namespace {

// Parameters by value: the wait may outlive the handle it was started from.
asio::awaitable<TarnelResult<void>> wait_turn(std::shared_ptr<sequence_detail::SequenceOrder> order,
                                              std::vector<uint64_t> path) {
  using sequence_detail::SequenceOrder;
  using Handler = asio::async_result<std::decay_t<decltype(asio::use_awaitable)>, void(asio::error_code)>::handler_type;
  using Waiter = sequence_detail::WaiterOf<Handler>;
  // A turn that has come needs no trip through the executor.
  if (order->is_first(path)) co_return ok();
  // What the wait needs is made here, where a failed allocation is this
  // coroutine's exception: the wait begins as the coroutine is suspended,
  // where an exception ends the process.
  auto waiter = std::make_shared<Waiter>();
  SequenceOrder::WaiterEntry entry = SequenceOrder::waiter_entry(path);
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot slot = cancellation.slot();
  if (slot.is_connected()) {
    slot.assign([order, path, weak = std::weak_ptr<sequence_detail::Waiter>(waiter)](asio::cancellation_type) {
      if (auto w = weak.lock()) order->cancel(path, w);
    });
  }
  auto begin = [&](auto handler) noexcept {
    static_assert(std::is_same_v<decltype(handler), Handler>);
    waiter->set_handler(std::move(handler));
    order->wait(std::move(entry), waiter);
  };
  auto turn = asio::async_initiate<decltype(asio::use_awaitable), void(asio::error_code)>(begin, asio::use_awaitable);
  bool cancelled = false;
  try {
    co_await std::move(turn);
  } catch (const asio::system_error& error) {
    if (error.code() != asio::error::operation_aborted) throw;
    cancelled = true;
  }
  if (cancelled) co_return TarnelError::other("waiting for the sequence turn was cancelled");
  co_return ok();
}

}  // namespace

asio::awaitable<TarnelResult<void>> SequenceId::wait_for_turn() const {
  TN_ASSERT(order_ != nullptr, "sequence id is alive");
  return wait_turn(order_, path_);
}

std::string SequenceId::to_string() const { return fmt::format("[{}]", fmt::join(path_, ", ")); }

void SequenceId::fmt_debug(DebugWriter& w) const { w.record("SequenceId").field("path", path_).finish(); }

}  // namespace tarnel
