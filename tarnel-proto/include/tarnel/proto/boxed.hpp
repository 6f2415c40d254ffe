#pragma once
// `Boxed<T>`: an optional value on the heap with value semantics (copies are
// deep, equality compares contents). Message fields whose type can contain
// their own message type hold it this way, so a message owns its whole tree.

#include <memory>
#include <utility>

namespace tarnel::proto {

template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Boxed(Boxed&& other) noexcept = default;
  Boxed& operator=(Boxed other) noexcept {
    ptr_.swap(other.ptr_);
    return *this;
  }
  ~Boxed() = default;

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }

  template <class... Args>
  T& emplace(Args&&... args) {
    ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *ptr_;
  }
  void reset() { ptr_.reset(); }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (a.ptr_ && b.ptr_) return *a.ptr_ == *b.ptr_;
    return a.ptr_ == b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace tarnel::proto
