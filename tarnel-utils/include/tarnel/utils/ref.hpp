#pragma once
// Intrusive atomic reference counting for immutable shared records (logical
// types, arrays, layouts). One allocation per record; the count lives inside.

#include <atomic>
#include <cstdint>
#include <utility>

namespace tarnel {

class RefCounted {
 public:
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() const noexcept {
    // Acquire-release on the decrement itself rather than an acquire fence
    // for the last holder: the same instruction on x86, and one that thread
    // sanitizers follow (they do not model fences).
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
    }
  }
  // Whether this holder is the only one; the acquire load orders the other
  // holders' reads before a write in place.
  bool is_unique() const noexcept { return refs_.load(std::memory_order_acquire) == 1; }

 protected:
  RefCounted() noexcept = default;
  virtual ~RefCounted() = default;

 private:
  mutable std::atomic<uint32_t> refs_{1};
};

// A counted handle; null only when default-constructed or moved from.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  // Adopts the one reference that `p` was created with.
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Takes a new reference to a record that someone else keeps alive.
  static Ref share(T* p) noexcept {
    if (p) p->retain();
    return adopt(p);
  }

  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_) p_->retain();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(Ref<U> o) noexcept : p_(o.release_ownership()) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->release();
  }

  T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool is_unique() const noexcept { return p_ && p_->is_unique(); }

  // Gives up the reference without releasing it.
  T* release_ownership() noexcept { return std::exchange(p_, nullptr); }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> make_ref(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace tarnel
