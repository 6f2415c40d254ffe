/*
 * Manages reference-counted heap blocks, each a header followed by its data, and the two handles
 * onto them. A growable handle writes into its part of a block; freezing it hands its reference to
 * a shared handle, which can turn back only while it is the block's sole user. Slices and splits
 * share the block and take a reference each, so no bytes are copied.
 */
#include "tarnel/buffer/bytes.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <unistd.h>


#include <tarnel/error/allocation_failure.hpp>
#include <tarnel/error/error.hpp>

#include "buffer/large_blocks.hpp"

namespace tarnel {

namespace detail {
// The page-aligned address satisfies any alignment up to 4096.
alignas(4096) const uint8_t EMPTY_BYTES[64] = {};
}  // namespace detail

namespace {
// The data follows the header at a 16-byte boundary, as the allocator's own blocks do.
constexpr size_t HEADER_SIZE = (sizeof(HeapBlock) + 15) / 16 * 16;

}  // namespace

HeapBlock* HeapBlock::allocate(size_t size, bool zeroed) {
  // The header is subtracted from the limit rather than added to `size`, which could wrap.
  if (size > static_cast<size_t>(PTRDIFF_MAX) - HEADER_SIZE) [[unlikely]]
    tarnel_stop("capacity overflow");
  const size_t total = HEADER_SIZE + size;
  size_t kept = 0;
  if (void* memory = detail::allocate_large_block(total, zeroed, kept)) {
    // The block may be larger than asked, and its full size is recorded because `destroy` must
    // hand it back to `free_block`. A total of 70000 gets 81920 bytes, and 81920 maps to the same
    // size class when freed.
    return ::new (memory) HeapBlock(kept - HEADER_SIZE);
  }
  void* memory = zeroed ? std::calloc(1, total) : std::malloc(total);
  if (memory == nullptr) [[unlikely]]
    throw AllocationFailed(total);
  return ::new (memory) HeapBlock(size);
}

namespace {
// Read once and cached; if the system gives no usable answer, the fallback leaves only the
// `PTRDIFF_MAX` limit in force.
size_t physical_memory_bytes() noexcept {
  static const size_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return static_cast<size_t>(PTRDIFF_MAX);
    size_t total = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(pages), static_cast<size_t>(page_size), &total)) {
      return static_cast<size_t>(PTRDIFF_MAX);
    }
    return total;
  }();
  return bytes;
}
}  // namespace

bool HeapBlock::within_limits(size_t size) noexcept {
  return size <= static_cast<size_t>(PTRDIFF_MAX) - HEADER_SIZE && size <= physical_memory_bytes();
}

HeapBlock* HeapBlock::try_allocate(size_t size, bool zeroed) noexcept {
  if (!within_limits(size)) return nullptr;
  const size_t total = HEADER_SIZE + size;
  // Asked first because null from the large path means out of memory here, not "use malloc".
  if (detail::is_large_block(total)) {
    size_t kept = 0;
    void* memory = detail::try_allocate_large_block(total, zeroed, kept);
    return memory == nullptr ? nullptr : ::new (memory) HeapBlock(kept - HEADER_SIZE);
  }
  void* memory = zeroed ? std::calloc(1, total) : std::malloc(total);
  return memory == nullptr ? nullptr : ::new (memory) HeapBlock(size);
}

uint8_t* HeapBlock::data() noexcept { return reinterpret_cast<uint8_t*>(this) + HEADER_SIZE; }

void HeapBlock::destroy() noexcept {
  // The size is read before the destructor ends the header's lifetime.
  const size_t total = HEADER_SIZE + size_;
  this->~HeapBlock();
  detail::free_block(this, total);
}

SharedBytes SharedBytes::slice(size_t begin, size_t end) const {
  TN_ASSERT(begin <= end && end <= len_, "begin <= end && end <= self.len");
  if (!owner_) return SharedBytes();
  // The new slice takes over this reference.
  owner_->retain();
  return SharedBytes(ptr_ + begin, end - begin, owner_);
}

// Succeeds only for a uniquely held heap block; otherwise this handle is left unchanged. The
// reference moves without a new retain, hence the cleared fields.
std::optional<GrowableBytes> SharedBytes::try_into_growable() && {
  if (!owner_) return std::nullopt;
  HeapBlock* block = owner_->as_heap_block();
  if (block == nullptr || !block->is_unique()) return std::nullopt;
  auto* start = const_cast<uint8_t*>(ptr_);
  // Capacity runs to the end of the block, not of the slice: a slice starting at byte 20 of a
  // 100-byte block gets 80.
  const size_t capacity = static_cast<size_t>(block->data() + block->size() - start);
  GrowableBytes out(start, len_, capacity, block);
  ptr_ = nullptr;
  len_ = 0;
  owner_ = nullptr;
  return out;
}

GrowableBytes GrowableBytes::allocate(size_t size, bool zeroed) {
  HeapBlock* block = HeapBlock::allocate(size, zeroed);
  return GrowableBytes(block->data(), 0, size, block);
}

std::optional<GrowableBytes> GrowableBytes::try_allocate(size_t size, bool zeroed) noexcept {
  HeapBlock* block = HeapBlock::try_allocate(size, zeroed);
  if (block == nullptr) return std::nullopt;
  return GrowableBytes(block->data(), 0, size, block);
}

// `n` must not exceed the capacity, or the subtraction wraps. The length is not adjusted.
void GrowableBytes::advance(size_t n) noexcept {
  ptr_ += n;
  cap_ -= n;
}

// Both halves share the block but cover separate ranges. With length 10 and capacity 100,
// splitting at 4 leaves 4 of 4 here and 6 of 96 in the tail; splitting at 20 leaves 10 of 20 and
// an empty tail of 80.
GrowableBytes GrowableBytes::split_off(size_t at) {
  TN_ASSERT(at <= cap_, "at <= self.capacity");
  if (block_ == nullptr) return GrowableBytes();
  block_->retain();
  GrowableBytes tail(ptr_ + at, len_ > at ? len_ - at : 0, cap_ - at, block_);
  cap_ = at;
  if (len_ > at) len_ = at;
  return tail;
}

// Spare capacity stays in the block, where `try_into_growable` can reach it again.
SharedBytes GrowableBytes::freeze() && noexcept {
  if (block_ == nullptr) return SharedBytes();
  SharedBytes out(ptr_, len_, std::exchange(block_, nullptr));
  ptr_ = nullptr;
  len_ = 0;
  cap_ = 0;
  return out;
}

}  // namespace tarnel
