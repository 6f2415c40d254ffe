#pragma once
// Shared arrays: a source (slot 0, "source") whose canonical form is computed
// at most once, however many handles execute it and on however many threads.
// The outcome, array or error, is kept in a cell that every copy of the
// handle and every rebuild of the array share. Memory only: no plug-in.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/arrays/shared/async_compute_lock.hpp"

namespace tarnel {

// The one-time result cell. Filled once, under the lock, and final; a filled
// cell is read without locking.
class SharedArrayCell {
 public:
  using Outcome = std::variant<ArrayRef, SharedError>;

  // The stored outcome, or none while the cell is empty (never waits).
  const Outcome* get() const noexcept { return filled_.load(std::memory_order_acquire) ? &*outcome_ : nullptr; }
  // The stored outcome, computing it with `compute` first when the cell is
  // empty; concurrent callers wait for the one computation.
  template <class F>
  const Outcome& get_or_compute(F&& compute) {
    if (const Outcome* done = get()) return *done;
    std::lock_guard lock(mutex_);
    if (!filled_.load(std::memory_order_relaxed)) {
      outcome_.emplace(compute());
      filled_.store(true, std::memory_order_release);
    }
    return *outcome_;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> filled_{false};
  std::optional<Outcome> outcome_;
};

struct SharedData {
  // Shared by every handle of the array and every array rebuilt from it.
  std::shared_ptr<SharedArrayCell> cached = std::make_shared<SharedArrayCell>();
  // Held while the result is computed from asynchronous code; shared alike.
  std::shared_ptr<AsyncComputeLock> async_compute_lock = std::make_shared<AsyncComputeLock>();

  // SharedData { cached: Empty, async_compute_lock: AsyncComputeLock { .. } }
  void fmt_debug(DebugWriter& w) const;
};

struct Shared {
  using Data = SharedData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::shared::vtable::Shared";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class SharedArray {
 public:
  static Id id() { return Shared::id(); }
  // A new shared array over `source`, with an empty cell.
  static ArrayRef make(ArrayRef source);

  static std::optional<SharedArray> from_array(ArrayRef array);
  // `array` with its decoding computed at most once, for several uses of
  // it: an encoded array shared, an extension or a function over its
  // storage or inputs shared, a canonical array as it is.
  static ArrayRef decoded_once(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  const ArrayRef& source() const;
  // The canonical result once an execution has stored one.
  std::optional<ArrayRef> cached() const;

 private:
  explicit SharedArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Shared>::table;
