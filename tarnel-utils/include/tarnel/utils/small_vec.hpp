/*
 * Holds elements in a buffer inside the object until more than N are needed, then moves them all
 * to one heap block, so the elements are contiguous at all times. Element access goes through
 * `ptr()`, which picks the storage by whether `heap_` is set. Growth goes through `reserve`, which
 * invalidates pointers and iterators when it reallocates.
 */
#pragma once
// A vector that keeps its first N elements inline, for short lists that are
// made very often (an array's child slots).

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace tarnel {

template <class T, size_t N>
class SmallVec {
 public:
  SmallVec() noexcept = default;
  SmallVec(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  explicit SmallVec(size_t n) { resize(n); }
  template <class It>
  SmallVec(It first, It last) {
    assign(first, last);
  }
  SmallVec(const SmallVec& o) { assign(o.begin(), o.end()); }
  SmallVec(SmallVec&& o) noexcept { take(std::move(o)); }
  SmallVec& operator=(const SmallVec& o) {
    if (this != &o) {
      clear();
      assign(o.begin(), o.end());
    }
    return *this;
  }
  // `destroy` must run first: `take` overwrites the fields without freeing anything and expects
  // `capacity_` to be N.
  SmallVec& operator=(SmallVec&& o) noexcept {
    if (this != &o) {
      destroy();
      take(std::move(o));
    }
    return *this;
  }
  ~SmallVec() { destroy(); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return ptr(); }
  const T* data() const noexcept { return ptr(); }
  T& operator[](size_t i) noexcept { return ptr()[i]; }
  const T& operator[](size_t i) const noexcept { return ptr()[i]; }
  T* begin() noexcept { return ptr(); }
  T* end() noexcept { return ptr() + size_; }
  const T* begin() const noexcept { return ptr(); }
  const T* end() const noexcept { return ptr() + size_; }
  T& back() noexcept { return ptr()[size_ - 1]; }
  std::span<T> span() noexcept { return {ptr(), size_}; }
  std::span<const T> span() const noexcept { return {ptr(), size_}; }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    T* fresh = static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    // `ptr()` must still name the old storage here, so `heap_` is replaced only after the old
    // elements are moved out and destroyed.
    std::uninitialized_move(ptr(), ptr() + size_, fresh);
    std::destroy(ptr(), ptr() + size_);
    release_heap();
    heap_ = fresh;
    capacity_ = n;
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    // Doubles when full: with N = 4, the fifth element moves the list to a heap block of 8.
    if (size_ == capacity_) reserve(std::max<size_t>(capacity_ * 2, N + 1));
    T* slot = new (ptr() + size_) T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  // Taking `value` by copy lets a caller push an element of this same vector, even when growth
  // moves the storage.
  void push_back(T value) { emplace_back(std::move(value)); }
  // Needs a non-empty vector, as the unsigned `size_` would wrap at 0.
  void pop_back() {
    --size_;
    std::destroy_at(ptr() + size_);
  }
  void resize(size_t n) {
    // Reserves exactly `n`, without doubling; added elements are value-initialized, so integers
    // start at 0.
    reserve(n);
    while (size_ < n) emplace_back();
    while (size_ > n) pop_back();
  }
  // Keeps the heap block and its capacity for reuse.
  void clear() noexcept {
    std::destroy(ptr(), ptr() + size_);
    size_ = 0;
  }

  friend bool operator==(const SmallVec& a, const SmallVec& b) { return std::ranges::equal(a, b); }

 private:
  T* ptr() noexcept { return heap_ ? heap_ : reinterpret_cast<T*>(inline_); }
  const T* ptr() const noexcept { return heap_ ? heap_ : reinterpret_cast<const T*>(inline_); }
  template <class It>
  void assign(It first, It last) {
    // The range is walked twice, so it needs multi-pass iterators. Elements are appended, so
    // callers start from an empty vector.
    reserve(static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }
  void take(SmallVec&& o) noexcept {
    // A heap block changes owner without touching its elements; inline elements have to be moved
    // one by one.
    if (o.heap_) {
      heap_ = std::exchange(o.heap_, nullptr);
      capacity_ = std::exchange(o.capacity_, N);
      size_ = std::exchange(o.size_, 0);
      return;
    }
    std::uninitialized_move(o.ptr(), o.ptr() + o.size_, reinterpret_cast<T*>(inline_));
    size_ = o.size_;
    o.clear();
  }
  // Leaves `capacity_` stale; each caller sets it afterwards.
  void release_heap() noexcept {
    if (heap_) ::operator delete(heap_, std::align_val_t(alignof(T)));
    heap_ = nullptr;
  }
  void destroy() noexcept {
    clear();
    release_heap();
    capacity_ = N;
  }

  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* heap_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = N;
};

}  // namespace tarnel
