/*
 * Connects mask futures with coroutines: one function suspends a coroutine until a mask is ready,
 * the other spawns work whose result completes a promise.
 */
#include "tarnel/io/mask_future.hpp"

#include <mutex>

#include "tarnel/io/detail/wait_list.hpp"

namespace tarnel {

namespace {

struct MaskWait {
  std::mutex mutex;
  io_detail::WaitList waiters;
  bool ready = false;
};

asio::awaitable<void> complete_promise(asio::awaitable<TarnelResult<Mask>> work, MaskPromise promise) {
  TarnelResult<Mask> mask = co_await std::move(work);
  std::move(promise).complete(std::move(mask));
}

}  // namespace

asio::awaitable<TarnelResult<Mask>> wait_mask(MaskFuture future) {
  if (!future.is_ready()) {
    auto wait = std::make_shared<MaskWait>();
    std::weak_ptr<MaskWait> weak = wait;
    // Holds the state weakly, so that a waiter dropped before the mask is ready leaves the
    // callback nothing to do.
    future.on_ready([weak] {
      auto w = weak.lock();
      if (!w) return;
      std::vector<std::unique_ptr<io_detail::WaitNode>> woken;
      {
        std::lock_guard lock(w->mutex);
        w->ready = true;
        woken = w->waiters.take_all();
      }
      // Resumed after the mutex is released, so a waiter does not find it still held here.
      io_detail::resume_all(std::move(woken));
    });
    co_await io_detail::park(wait, wait->mutex, wait->waiters, [&] { return wait->ready; });
  }
  co_return *future.poll();
}

MaskFuture spawn_mask_future(const RuntimeHandle& handle, uint64_t len, asio::awaitable<TarnelResult<Mask>> work) {
  auto [future, promise] = MaskFuture::pending(len);
  // Detached because the result travels through the promise, not the task's handle.
  handle.spawn(complete_promise(std::move(work), std::move(promise))).detach();
  return future;
}

}  // namespace tarnel
