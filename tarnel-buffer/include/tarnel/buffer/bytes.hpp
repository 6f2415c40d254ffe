#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

namespace tarnel {

// Copies `n` bytes; with a zero count neither address is used, so null may be passed.
inline void copy_bytes(void* dst, const void* src, size_t n) noexcept {
  if (n != 0) std::memcpy(dst, src, n);
}

class HeapBlock;

// Whatever keeps the memory of a shared region alive, with an intrusive atomic count.
class BytesOwner {
 public:
  BytesOwner(const BytesOwner&) = delete;
  BytesOwner& operator=(const BytesOwner&) = delete;

  void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() const noexcept {
    // Acquire-release on the decrement itself rather than an acquire fence
    // for the last holder: the same instruction on x86, and one that thread
    // sanitizers follow (they do not model fences).
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const_cast<BytesOwner*>(this)->destroy();
    }
  }
  // Acquire pairs with the release decrements of other holders, so their
  // reads of the memory happen before we write it.
  bool is_unique() const noexcept { return refs_.load(std::memory_order_acquire) == 1; }

  // Our own allocations, the only memory a shared region may turn back into a growable one.
  virtual HeapBlock* as_heap_block() noexcept { return nullptr; }

 protected:
  BytesOwner() noexcept = default;
  virtual ~BytesOwner() = default;
  virtual void destroy() noexcept { delete this; }

 private:
  mutable std::atomic<size_t> refs_{1};
};

// One allocation of the general allocator with no alignment demand: a small
// header followed by `size` bytes of data.
class HeapBlock final : public BytesOwner {
 public:
  // Stops on capacity overflow; throws `AllocationFailed` when the allocator
  // fails (a task's work ends with that error). `zeroed` takes zeroed memory
  // from the allocator instead of writing zeros.
  static HeapBlock* allocate(size_t size, bool zeroed);
  // The same, or null where `allocate` would stop or throw. A size beyond the
  // machine's physical memory is refused without asking the allocator, so
  // that a length read from a file can only ever give an error.
  static HeapBlock* try_allocate(size_t size, bool zeroed) noexcept;
  // False for a size that `try_allocate` refuses without asking the allocator.
  static bool within_limits(size_t size) noexcept;

  uint8_t* data() noexcept;
  size_t size() const noexcept { return size_; }
  HeapBlock* as_heap_block() noexcept override { return this; }

 private:
  explicit HeapBlock(size_t size) noexcept : size_(size) {}
  void destroy() noexcept override;
  size_t size_;
};

class GrowableBytes;

namespace detail {
// What the empty region shows as its data: a real, zeroed, page-aligned block,
// so a zero-length copy or an Arrow consumer never sees an invalid address.
extern const uint8_t EMPTY_BYTES[];
}  // namespace detail

// An immutable, shared byte region: start, length and a counted owner. A null
// owner is the static empty region: no allocation, and its start address for
// alignment purposes is 2^63, a multiple of every alignment.
class SharedBytes {
 public:
  static constexpr uintptr_t EMPTY_ADDRESS = uintptr_t{1} << 63;

  SharedBytes() noexcept = default;  // the empty region
  // Takes over one reference of `owner` (which must not be null).
  SharedBytes(const uint8_t* data, size_t len, BytesOwner* owner) noexcept : ptr_(data), len_(len), owner_(owner) {}

  SharedBytes(const SharedBytes& o) noexcept : ptr_(o.ptr_), len_(o.len_), owner_(o.owner_) {
    if (owner_) owner_->retain();
  }
  SharedBytes(SharedBytes&& o) noexcept
      : ptr_(std::exchange(o.ptr_, nullptr)), len_(std::exchange(o.len_, 0)), owner_(std::exchange(o.owner_, nullptr)) {}
  SharedBytes& operator=(SharedBytes o) noexcept {
    swap(o);
    return *this;
  }
  ~SharedBytes() {
    if (owner_) owner_->release();
  }
  void swap(SharedBytes& o) noexcept {
    std::swap(ptr_, o.ptr_);
    std::swap(len_, o.len_);
    std::swap(owner_, o.owner_);
  }

  // The start address, for alignment tests only.
  uintptr_t address() const noexcept { return owner_ ? reinterpret_cast<uintptr_t>(ptr_) : EMPTY_ADDRESS; }
  // Always a readable address, also for the empty region.
  const uint8_t* data() const noexcept { return owner_ ? ptr_ : detail::EMPTY_BYTES; }
  size_t len() const noexcept { return len_; }
  bool is_empty() const noexcept { return len_ == 0; }
  bool is_empty_region() const noexcept { return owner_ == nullptr; }
  std::span<const uint8_t> as_span() const noexcept { return {data(), len_}; }
  const BytesOwner* owner() const noexcept { return owner_; }

  // The bytes [begin, end) sharing this memory; the range must lie inside.
  SharedBytes slice(size_t begin, size_t end) const;
  // Shares this region's owner when no other region does; nullopt leaves `*this` untouched.
  std::optional<GrowableBytes> try_into_growable() &&;

 private:
  const uint8_t* ptr_ = nullptr;
  size_t len_ = 0;
  BytesOwner* owner_ = nullptr;
};

// A uniquely owned, growable byte region inside one HeapBlock. Two regions
// share a block only after a split, and then over disjoint byte ranges.
class GrowableBytes {
 public:
  GrowableBytes() noexcept = default;  // no memory, capacity 0
  // `size` bytes of capacity at the allocator's address; byte length 0.
  static GrowableBytes allocate(size_t size, bool zeroed);
  // None where `allocate` would stop (see `HeapBlock::try_allocate`).
  static std::optional<GrowableBytes> try_allocate(size_t size, bool zeroed) noexcept;

  GrowableBytes(const GrowableBytes&) = delete;
  GrowableBytes& operator=(const GrowableBytes&) = delete;
  GrowableBytes(GrowableBytes&& o) noexcept
      : ptr_(std::exchange(o.ptr_, nullptr)),
        len_(std::exchange(o.len_, 0)),
        cap_(std::exchange(o.cap_, 0)),
        block_(std::exchange(o.block_, nullptr)) {}
  GrowableBytes& operator=(GrowableBytes&& o) noexcept {
    GrowableBytes tmp(std::move(o));
    std::swap(ptr_, tmp.ptr_);
    std::swap(len_, tmp.len_);
    std::swap(cap_, tmp.cap_);
    std::swap(block_, tmp.block_);
    return *this;
  }
  ~GrowableBytes() {
    if (block_) block_->release();
  }

  // Never null: without memory it is the empty region's block, with capacity 0.
  uint8_t* data() noexcept { return ptr_ ? ptr_ : const_cast<uint8_t*>(detail::EMPTY_BYTES); }
  const uint8_t* data() const noexcept { return ptr_ ? ptr_ : detail::EMPTY_BYTES; }
  size_t len() const noexcept { return len_; }
  size_t capacity() const noexcept { return cap_; }
  // Bytes the allocator handed out for the whole block (diagnostics and tests).
  size_t allocation_size() const noexcept { return block_ ? block_->size() : 0; }

  // The caller guarantees `len <= capacity()` and that the bytes are initialised.
  void set_len(size_t len) noexcept { len_ = len; }
  // Moves the start forward by `n` bytes of capacity; the length must be 0.
  void advance(size_t n) noexcept;
  // Keeps [0, at) and returns [at, capacity); both keep the block alive.
  GrowableBytes split_off(size_t at);
  SharedBytes freeze() && noexcept;

 private:
  friend class SharedBytes;
  GrowableBytes(uint8_t* p, size_t len, size_t cap, HeapBlock* b) noexcept : ptr_(p), len_(len), cap_(cap), block_(b) {}
  uint8_t* ptr_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
  HeapBlock* block_ = nullptr;
};

}  // namespace tarnel
