#pragma once
// `MaskFuture`: a `Mask` still being computed, whose length is known in
// advance. Clones share one computation and all receive the same mask or the
// same (shared) error.
//
// This is the runtime-free core: a future is completed through its
// `MaskPromise`, and waiters register a wake-up callback. The asynchronous
// runtime builds `MaskFuture::new` (a task that completes a promise) and the
// awaitable on top of `on_ready` and `poll`.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <tarnel/error/error.hpp>
#include <tarnel/utils/ref.hpp>

#include "tarnel/mask/mask.hpp"

namespace tarnel {

class MaskPromise;

namespace mask_future_detail {
struct State;
}

class MaskFuture {
 public:
  MaskFuture(const MaskFuture& other);
  MaskFuture(MaskFuture&& other) noexcept;
  MaskFuture& operator=(MaskFuture other) noexcept;
  ~MaskFuture();

  // Already resolved to `mask`.
  static MaskFuture ready(Mask mask);
  // Already resolved to the all-true mask of `len`.
  static MaskFuture new_true(uint64_t len) { return ready(Mask::new_true(len)); }
  // A future of length `len` and the promise that completes it.
  static std::pair<MaskFuture, MaskPromise> pending(uint64_t len);
  // Rows [start, end) of `source` once it resolves; length end - start (0 when
  // end < start). Errors of the source pass through in shared form.
  static MaskFuture slice(const MaskFuture& source, uint64_t start, uint64_t end);

  uint64_t len() const;
  bool is_ready() const;
  // The mask or the error once resolved, nothing while pending.
  std::optional<TarnelResult<Mask>> poll() const;
  // Runs `wake` once the future resolves: at once, on this thread, when it
  // already has; otherwise on the thread that completes it.
  void on_ready(std::function<void()> wake) const;

 private:
  explicit MaskFuture(Ref<mask_future_detail::State> state);
  Ref<mask_future_detail::State> state_;
};

// The completing side of a pending `MaskFuture`. Dropping it unfulfilled
// resolves the future to an error, so no waiter is left hanging.
class MaskPromise {
 public:
  MaskPromise(MaskPromise&& other) noexcept;
  MaskPromise& operator=(MaskPromise&&) noexcept;
  ~MaskPromise();

  // Resolves the future. A mask of another length than announced is a
  // programming error and stops the program.
  void complete(TarnelResult<Mask> result) &&;

 private:
  friend class MaskFuture;
  explicit MaskPromise(Ref<mask_future_detail::State> state);
  Ref<mask_future_detail::State> state_;
};

}  // namespace tarnel
