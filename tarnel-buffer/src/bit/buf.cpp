/*
 * Builds, slices, compares and prints bit buffers, which are a shared byte buffer plus a bit
 * offset and a bit length. The checked constructors first test that the bits fit in the bytes, and
 * later methods rely on that. Offsets of 8 or more are turned into dropped leading bytes, so
 * slicing shares memory instead of shifting bits. Filled buffers are made in the mutable type and
 * frozen, and a buffer can go back to it when nothing else shares its memory.
 */
#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <tarnel/error/error.hpp>
#include <tarnel/utils/debug.hpp>

#include "bit/bits.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

namespace tarnel {
namespace {

// Bit buffers record alignment 1 whatever their bytes came with.
ByteBuffer with_byte_alignment(ByteBuffer bytes) {
  // Dropping leading bytes can put the start at any address, and alignment 1 holds for all of
  // them.
  return ByteBuffer::from_bytes_aligned(std::move(bytes).into_bytes(), Alignment(1));
}

std::string too_small_with_offset(uint64_t bytes, uint64_t offset, uint64_t len) {
  return fmt::format("provided ByteBuffer (len={}) not large enough to back BoolBuffer with offset {} len {}", bytes,
                     offset, len);
}

}  // namespace

BitBuffer::BitBuffer(ByteBuffer buffer, uint64_t len) {
  if (!bit_detail::range_fits(buffer.len(), 0, len)) [[unlikely]]
    tarnel_stop(fmt::format("provided ByteBuffer not large enough to back BoolBuffer with len {}", len));
  buffer_ = with_byte_alignment(std::move(buffer));
  len_ = len;
}

BitBuffer BitBuffer::new_with_offset(ByteBuffer buffer, uint64_t len, uint64_t offset) {
  if (!bit_detail::range_fits(buffer.len(), offset, len)) [[unlikely]]
    tarnel_stop(too_small_with_offset(buffer.len(), offset, len));
  buffer = with_byte_alignment(std::move(buffer));
  // Offset 19 drops 2 bytes and leaves offset 3. The range check above also ensures that `offset /
  // 8` lies within the buffer.
  if (offset > 7) {
    buffer = buffer.slice_with_alignment(offset / 8, buffer.len(), Alignment(1));
    offset %= 8;
  }
  return BitBuffer(Unchecked{}, std::move(buffer), offset, len);
}

BitBuffer BitBuffer::new_set(uint64_t len) { return BitBufferMut::new_set(len).freeze(); }
BitBuffer BitBuffer::new_unset(uint64_t len) { return BitBufferMut::new_unset(len).freeze(); }
BitBuffer BitBuffer::full(bool value, uint64_t len) { return value ? new_set(len) : new_unset(len); }
BitBuffer BitBuffer::empty() { return new_set(0); }
BitBuffer BitBuffer::from_bools(std::span<const bool> values) { return BitBufferMut::from_bools(values).freeze(); }

TarnelResult<BitBuffer> BitBuffer::from_arrow(ArrowBooleanBuffer arrow) {
  TN_ASSIGN_OR_RETURN(ByteBuffer bytes, ByteBuffer::from_arrow_buffer(std::move(arrow.buffer), Alignment(1)));
  // The same test inside `new_with_offset` stops the program, so it is made here first to give an
  // error. With 2 bytes, offset 10 and length 7 need 17 of 16 bits and are refused.
  if (!bit_detail::range_fits(bytes.len(), arrow.offset, arrow.len))
    return TarnelError::other(too_small_with_offset(bytes.len(), arrow.offset, arrow.len));
  return new_with_offset(std::move(bytes), arrow.len, arrow.offset);
}

ArrowBooleanBuffer BitBuffer::into_arrow() && {
  // The fields are read in order before the reset below, which keeps this object from claiming
  // bits whose bytes have moved away.
  ArrowBooleanBuffer out{std::move(buffer_).into_arrow(), offset_, len_};
  *this = BitBuffer();
  return out;
}

bool BitBuffer::value(uint64_t index) const {
  TN_ASSERT(index < len_, "index < self.len");
  // Bits count from the lowest of each byte: offset 3 and index 7 give bit 10, which is bit 2 of
  // byte 1.
  const uint64_t bit = offset_ + index;
  return (buffer_[bit / 8] >> (bit % 8)) & 1;
}

BitBuffer BitBuffer::slice(uint64_t start, uint64_t end) const {
  TN_ASSERT(start <= end, "start <= end");
  TN_ASSERT(start <= len_, "start <= self.len");
  TN_ASSERT(end <= len_, "end <= self.len");
  const uint64_t bit = offset_ + start;
  // Only leading bytes are dropped; those past `end` stay attached until `trimmed`. Offset 5 and
  // start 6 give bit 11, so one byte goes and the new offset is 3.
  ByteBuffer bytes = bit < 8 ? buffer_ : buffer_.slice_with_alignment(bit / 8, buffer_.len(), Alignment(1));
  return BitBuffer(Unchecked{}, std::move(bytes), bit % 8, end - start);
}

BitBuffer BitBuffer::trimmed() const {
  const uint64_t first = offset_ / 8;
  // Offset 3 with length 10 ends at bit 13, so 2 bytes are kept.
  const uint64_t end = bit_detail::bytes_for(offset_ + len_);
  return new_with_offset(buffer_.slice_with_alignment(first, end, Alignment(1)), len_, offset_ % 8);
}

uint64_t BitBuffer::true_count_range(uint64_t start, uint64_t end) const {
  // Checked first so that `end - start` below cannot wrap around.
  if (start > end) [[unlikely]]
    tarnel_stop(fmt::format("start {} exceeds end {}", start, end));
  if (end > len_) [[unlikely]]
    tarnel_stop(fmt::format("end {} exceeds len {}", end, len_));
  return count_ones(buffer_.as_slice(), offset_ + start, end - start);
}

std::optional<BitBufferMut> BitBuffer::try_into_mut() {
  std::optional<ByteBufferMut> bytes = std::move(buffer_).try_into_mut();
  // On failure the bytes were not taken, so this buffer remains usable.
  if (!bytes) return std::nullopt;
  BitBufferMut out = BitBufferMut::from_buffer(std::move(*bytes), offset_, len_);
  *this = BitBuffer();
  return out;
}

bool operator==(const BitBuffer& a, const BitBuffer& b) {
  if (a.len_ != b.len_) return false;
  const uint64_t len = a.len_;
  if (len == 0) return true;
  if (a.offset_ == 0 && b.offset_ == 0) {
    const uint64_t whole = len / 8;
    if (whole != 0 && std::memcmp(a.buffer_.data(), b.buffer_.data(), whole) != 0) return false;
    if (len % 8 == 0) return true;
    // Bits past the length may differ between equal buffers, so they are masked out. For length
    // 13, byte 0 is compared whole and 5 bits of byte 1 decide the rest.
    const uint64_t mask = bit_detail::low_mask(len % 8);
    return ((a.buffer_[whole] ^ b.buffer_[whole]) & mask) == 0;
  }
  // With a nonzero offset the bytes need not line up, so the comparison goes by words of the
  // logical bits.
  const BitChunks ca = a.chunks();
  const BitChunks cb = b.chunks();
  for (uint64_t k = 0; k < ca.num_words(); ++k)
    if (ca.word(k) != cb.word(k)) return false;
  return true;
}

void BitBuffer::fmt_debug(DebugWriter& w, uint64_t limit) const {
  w.record("BitBuffer")
      .field("len", len_)
      .field_with("buffer",
                  [&](DebugWriter& fw) {
                    DebugList list = fw.list();
                    // The limit shortens only the listed bits; `len` above still shows the full
                    // count.
                    const uint64_t shown = std::min(len_, limit);
                    for (uint64_t i = 0; i < shown; ++i) list.entry(value(i));
                    list.finish();
                  })
      .finish();
}

}  // namespace tarnel
