#pragma once
// A cell written at most once: the first caller of `get_or_init` computes the
// value while concurrent first callers wait; afterwards reads take no lock.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnel {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  // A cell that starts filled.
  explicit OnceCell(T value) : value_(std::move(value)), filled_(true) {}

  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, or null while the cell is empty.
  const T* get() const noexcept { return filled_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
  bool is_filled() const noexcept { return filled_.load(std::memory_order_acquire); }

  template <class F>
  const T& get_or_init(F&& init) const {
    if (const T* v = get()) return *v;
    std::lock_guard lock(mutex_);
    if (!filled_.load(std::memory_order_relaxed)) {
      value_.emplace(std::forward<F>(init)());
      filled_.store(true, std::memory_order_release);
    }
    return *value_;
  }

 private:
  mutable std::optional<T> value_;
  mutable std::atomic<bool> filled_{false};
  mutable std::mutex mutex_;
};

}  // namespace tarnel
