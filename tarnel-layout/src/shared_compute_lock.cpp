/*
 * Lets a coroutine await a compute lock and receive a guard for it. A free lock is taken without
 * suspending; otherwise the coroutine's handler waits in the lock's queue until it is granted the
 * lock or cancelled.
 */
#include "tarnel/layout/shared_compute_lock.hpp"

#include <system_error>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

namespace tarnel {
namespace {

using Signature = void(std::error_code, SharedComputeGuard);

template <class Handler>
class HandlerWaiter final : public AsyncLockWaiter {
 public:
  HandlerWaiter(Handler handler, std::shared_ptr<AsyncComputeLock> lock)
      : handler_(std::move(handler)), lock_(std::move(lock)) {}

  // The guard is made at once and travels with the handler, so the lock has an owner until the
  // coroutine resumes.
  void acquired() override { resume(std::error_code(), SharedComputeGuard(lock_)); }
  void aborted() { resume(asio::error::operation_aborted, SharedComputeGuard()); }

 private:
  // On the waiter's own executor, where its cancellation is also delivered.
  void resume(std::error_code error, SharedComputeGuard guard) {
    auto executor = asio::get_associated_executor(handler_);
    asio::defer(executor, [h = std::move(handler_), error, guard = std::move(guard)]() mutable {
      // Cleared before resuming, so a later cancellation can't reach this finished wait.
      asio::get_associated_cancellation_slot(h).clear();
      std::move(h)(error, std::move(guard));
    });
  }

  Handler handler_;
  std::shared_ptr<AsyncComputeLock> lock_;
};

}  // namespace

asio::awaitable<SharedComputeGuard> lock_shared_compute(std::shared_ptr<AsyncComputeLock> lock) {
  if (lock->try_lock()) co_return SharedComputeGuard(lock);
  auto initiate = [&](auto handler) {
    using Waiter = HandlerWaiter<decltype(handler)>;
    // Fetched before the handler is moved away, and assigned before queueing, after which another
    // thread may resume the coroutine.
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<Waiter>(std::move(handler), lock);
    // The cancellation holds the waiter weakly: the queue owns it.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Waiter>(waiter), lock](asio::cancellation_type) {
        // Only a waiter still in the queue is aborted; one already granted completes through
        // acquired, so the handler is moved out once.
        if (std::shared_ptr<Waiter> w = weak.lock(); w && lock->withdraw(*w)) w->aborted();
      });
    }
    // True means the lock came free since try_lock.
    if (lock->lock_or_wait(waiter)) waiter->acquired();
  };
  auto awaited = co_await asio::async_initiate<decltype(asio::use_awaitable), Signature>(initiate, asio::use_awaitable);
  co_return awaited;
}

}  // namespace tarnel
