/*
 * Shares one pending mask between any number of futures and a single promise, all pointing at the
 * same reference-counted state. The promise resolves that state once, by completion or by its
 * destructor, and resolving stores the result before it runs the registered callbacks. Futures
 * read the result under the state's mutex, while callbacks run with the mutex released so that
 * they can poll.
 */
#include "tarnel/mask/mask_future.hpp"

#include <mutex>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace tarnel {
namespace mask_future_detail {

struct State final : RefCounted {
  explicit State(uint64_t len) : len(len) {}

  // Constant after construction, which is why len() reads it without the lock.
  const uint64_t len;
  // Guards result and waiters together.
  mutable std::mutex mutex;
  // Empty while pending; then the mask or the error that every clone shares.
  std::optional<std::variant<Mask, SharedError>> result;
  // Grows only while result is empty and is emptied in the step that sets result, so a callback is
  // run once or not at all.
  std::vector<std::function<void()>> waiters;

  void resolve(TarnelResult<Mask> value) {
    if (value.ok() && value->len() != len) [[unlikely]]
      tarnel_stop(fmt::format(
          "MaskFuture created with future that returned mask of incorrect length (expected {}, got {})", len,
          value->len()));
    std::vector<std::function<void()>> to_wake;
    {
      std::lock_guard lock(mutex);
      // The first result stands; a later one is discarded and wakes nobody.
      if (result) return;
      if (value.ok()) {
        result.emplace(std::in_place_index<0>, std::move(value).value());
      } else {
        // Stored in shared form because poll hands the same error to every caller that asks.
        result.emplace(std::in_place_index<1>, SharedError(std::move(value).take_error()));
      }
      to_wake.swap(waiters);
    }
    // Run after the lock is released: a callback usually calls poll, which takes this same
    // non-recursive mutex and would deadlock.
    for (auto& wake : to_wake) wake();
  }
};

}  // namespace mask_future_detail

using mask_future_detail::State;

MaskFuture::MaskFuture(Ref<State> state) : state_(std::move(state)) {}
MaskFuture::MaskFuture(const MaskFuture& other) = default;
MaskFuture::MaskFuture(MaskFuture&& other) noexcept = default;
MaskFuture& MaskFuture::operator=(MaskFuture other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}
MaskFuture::~MaskFuture() = default;

MaskFuture MaskFuture::ready(Mask mask) {
  auto state = make_ref<State>(mask.len());
  state->resolve(std::move(mask));
  return MaskFuture(std::move(state));
}

std::pair<MaskFuture, MaskPromise> MaskFuture::pending(uint64_t len) {
  auto state = make_ref<State>(len);
  return {MaskFuture(state), MaskPromise(state)};
}

MaskFuture MaskFuture::slice(const MaskFuture& source, uint64_t start, uint64_t end) {
  auto [future, promise] = pending(end < start ? 0 : end - start);
  // The continuation owns the promise and a clone of the source; it runs once.
  auto shared_promise = std::make_shared<MaskPromise>(std::move(promise));
  // std::function needs a copyable callable and the promise is move-only, hence the shared
  // pointer. The clone of source makes its state refer to itself through waiters until resolve
  // swaps them out.
  source.on_ready([source, start, end, shared_promise] {
    // Never empty here, since on_ready runs the callback only once a result is stored.
    std::optional<TarnelResult<Mask>> resolved = source.poll();
    if (!resolved->ok()) {
      std::move(*shared_promise).complete(std::move(*resolved).take_error());
      return;
    }
    std::move(*shared_promise).complete((*resolved)->slice(start, end));
  });
  return future;
}

uint64_t MaskFuture::len() const { return state_->len; }

bool MaskFuture::is_ready() const {
  std::lock_guard lock(state_->mutex);
  return state_->result.has_value();
}

std::optional<TarnelResult<Mask>> MaskFuture::poll() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->result) return std::nullopt;
  if (const Mask* mask = std::get_if<0>(&*state_->result)) return TarnelResult<Mask>(*mask);
  return TarnelResult<Mask>(TarnelError::from_shared(std::get<1>(*state_->result)));
}

// The test and the push share one lock, so a resolve on another thread cannot fall between them
// and leave the callback waiting forever.
void MaskFuture::on_ready(std::function<void()> wake) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->result) {
      state_->waiters.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

MaskPromise::MaskPromise(Ref<State> state) : state_(std::move(state)) {}
MaskPromise::MaskPromise(MaskPromise&& other) noexcept = default;

MaskPromise& MaskPromise::operator=(MaskPromise&& other) noexcept {
  if (this != &other) {
    // Dropping the old state through a temporary resolves its future to the error before this
    // promise takes over the other one.
    MaskPromise dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

MaskPromise::~MaskPromise() {
  // state_ is null after a move or after complete, and then there is nothing left to resolve.
  if (state_) state_->resolve(TarnelError::other("MaskFuture was dropped before its mask was computed"));
}

void MaskPromise::complete(TarnelResult<Mask> result) && {
  // Emptying state_ first keeps the destructor from resolving again, and the local reference holds
  // the state alive while callbacks run.
  Ref<State> state = std::move(state_);
  state->resolve(std::move(result));
}

}  // namespace tarnel
