/*
 * Allocates and grows byte buffers whose data starts at a requested alignment. Each request adds
 * the alignment to the wanted size, and the still empty buffer is then advanced to the first
 * aligned byte. Sizes that overflow either stop the program or come back as errors, depending on
 * the entry point.
 */
#include <algorithm>

#include <fmt/format.h>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/error/allocation_failure.hpp"

namespace tarnel::detail {

size_t checked_mul(size_t a, size_t b) {
  size_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) [[unlikely]]
    tarnel_stop("capacity overflow");
  return out;
}

size_t checked_add(size_t a, size_t b) {
  size_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) [[unlikely]]
    tarnel_stop("capacity overflow");
  return out;
}

// The buffer must be empty, because advancing the start would skip bytes already written.
void align_empty(GrowableBytes& bytes, Alignment alignment) {
  if (bytes.len() != 0) [[unlikely]]
    tarnel_panic(TarnelError::other(ErrorMessage::make(ErrorMessage::Static{"ByteBufferMut must be empty"})));
  const size_t gap = alignment.gap_from(bytes.data());
  if (bytes.capacity() < gap) [[unlikely]]
    tarnel_expect_failed("Not enough capacity to align buffer");
  bytes.advance(gap);
}

// With capacity 100 and alignment 64, 164 bytes are allocated; data that lands 16 past a boundary
// loses 48, leaving 116.
GrowableBytes allocate_aligned(size_t capacity, Alignment start) {
  GrowableBytes bytes = GrowableBytes::allocate(checked_add(capacity, start.bytes()), false);
  align_empty(bytes, start);
  return bytes;
}

GrowableBytes allocate_zeroed(size_t len, Alignment start) {
  GrowableBytes bytes = GrowableBytes::allocate(checked_add(len, start.bytes()), true);
  align_empty(bytes, start);
  // Set after aligning, which demands length zero. The bytes it exposes are already cleared.
  bytes.set_len(len);
  return bytes;
}

namespace {
// Returns overflow as an error where `checked_mul` and `checked_add` would stop. Three elements of
// 8 bytes with slack 64 give 88.
TarnelResult<size_t> checked_total(size_t count, size_t element_size, size_t slack) {
  size_t len = 0;
  size_t total = 0;
  if (__builtin_mul_overflow(count, element_size, &len) || __builtin_add_overflow(len, slack, &total)) {
    return TarnelError::other(fmt::format("memory allocation of {} elements of {} bytes overflows", count, element_size));
  }
  return total;
}
}  // namespace

TarnelResult<GrowableBytes> try_allocate(size_t count, size_t element_size, Alignment start, bool zeroed) {
  TN_ASSIGN_OR_RETURN(size_t total, checked_total(count, element_size, start.bytes()));
  std::optional<GrowableBytes> bytes = GrowableBytes::try_allocate(total, zeroed);
  if (!bytes) return failed_allocation_error(total);
  // Cannot run short, since the total includes a full alignment of slack.
  align_empty(*bytes, start);
  return std::move(*bytes);
}

// `needed` is the total size wanted, including the bytes already held.
void grow(GrowableBytes& bytes, Alignment alignment, size_t needed) {
  // Doubling keeps repeated appends cheap, and the first term guarantees room after the alignment
  // gap. Capacity 100, needed 120 and alignment 64 give max(184, 200) = 200.
  const size_t capacity = std::max(checked_add(alignment.bytes(), needed), checked_mul(bytes.capacity(), 2));
  GrowableBytes grown = GrowableBytes::allocate(capacity, false);
  align_empty(grown, alignment);
  copy_bytes(grown.data(), bytes.data(), bytes.len());
  grown.set_len(bytes.len());
  // Replaced last, so a failed allocation leaves the old buffer intact.
  bytes = std::move(grown);
}

void stop_copy_alignment() {
  tarnel_panic(TarnelError::other(ErrorMessage::make(ErrorMessage::Static{"Given alignment is not aligned to type T"})));
}

void stop_split_capacity(uint64_t capacity, uint64_t at) {
  tarnel_panic(TarnelError::other(fmt::format("Cannot split buffer of capacity {} at {}", capacity, at)));
}

void stop_split_alignment(uint64_t at, uint64_t alignment) {
  tarnel_panic(TarnelError::other(fmt::format("Cannot split buffer at {}, resulting alignment is not {}", at, alignment)));
}

}  // namespace tarnel::detail

namespace tarnel {

// Tests the size without allocating, so success does not promise that a later allocation will find
// the memory.
TarnelResult<void> check_allocation(size_t count, size_t element_size) {
  TN_ASSIGN_OR_RETURN(size_t total, detail::checked_total(count, element_size, detail::LARGE_START_ALIGNMENT));
  if (!HeapBlock::within_limits(total)) {
    return failed_allocation_error(total);
  }
  return ok();
}

}  // namespace tarnel
