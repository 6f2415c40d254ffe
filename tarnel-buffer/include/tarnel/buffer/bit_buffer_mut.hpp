#pragma once
// `BitBufferMut`: the growable, uniquely owned bit buffer. Built bit by bit,
// in runs, by copying other bit buffers or from booleans and positions, then
// frozen into a `BitBuffer` without copying.
//
// Fresh allocations hold ceil(bits / 8) + 256 bytes and start on a 256-byte
// boundary; growth follows the byte buffer's rule (at least doubling, aligned
// only to the declared alignment). Appends write every bit they add, so bits
// beyond the length (set bits left by `new_set`, `copy_from`, `from_buffer` or
// `BitBuffer::try_into_mut`) never leak into the appended bits.

#include <cstdint>
#include <ranges>
#include <span>
#include <type_traits>

#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/buffer/bit_view.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

class BitBufferMut {
 public:
  // Empty, over no allocation.
  BitBufferMut() = default;

  // Empty, with room for `bits` bits.
  static BitBufferMut with_capacity(uint64_t bits);
  // For a count from outside input: an error where `with_capacity` would stop.
  static TarnelResult<BitBufferMut> try_with_capacity(uint64_t bits);
  // with_capacity(0): a 256-byte allocation.
  static BitBufferMut empty();
  static BitBufferMut new_unset(uint64_t len);
  // The bits of the last byte beyond len are set too.
  static BitBufferMut new_set(uint64_t len);
  static BitBufferMut full(bool value, uint64_t len);
  // For a length from outside input: an error where `full` would stop.
  static TarnelResult<BitBufferMut> try_full(bool value, uint64_t len);
  // Takes the bytes as they are; requires offset + len <= 8 * buffer.len().
  static BitBufferMut from_buffer(ByteBufferMut buffer, uint64_t offset, uint64_t len);
  static BitBufferMut from_bools(std::span<const bool> values);
  // One bit per byte, set where the byte is not zero.
  static BitBufferMut from_nonzero_bytes(std::span<const uint8_t> bytes);
  // len bits with those at the given positions set; a position >= len stops.
  template <std::ranges::input_range R>
    requires std::is_integral_v<std::ranges::range_value_t<R>>
  static BitBufferMut from_indices(uint64_t len, R&& positions);
  // The booleans of a range; a sized range is allocated once.
  template <std::ranges::input_range R>
  static BitBufferMut from_iter(R&& values);
  // A copy of the bytes, offset and length of a bit buffer.
  static BitBufferMut copy_from(const BitBuffer& bits);

  uint64_t offset() const { return offset_; }
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  // Room in bits, counted from bit 0, before the bytes must grow.
  uint64_t capacity() const { return buffer_.capacity() * 8 - offset_; }

  std::span<const uint8_t> as_slice() const { return buffer_.as_slice(); }
  std::span<uint8_t> as_mut_slice() { return buffer_.as_mut_slice(); }
  BitBufferView as_view() const { return {buffer_.as_slice(), offset_, len_}; }

  // Stops with "assertion failed: index < self.len" out of range.
  bool value(uint64_t index) const;

  // Makes room for `additional` more bits.
  void reserve(uint64_t additional);
  void append(bool value);
  void append_n(bool value, uint64_t n);
  void append_buffer(const BitBuffer& other);
  // Index < len, else a stop.
  void set(uint64_t index);
  void unset(uint64_t index);
  void set_to(uint64_t index, bool value) { value ? set(index) : unset(index); }
  // Writes `value` into bits [start, end) of the bytes (not bounded by len:
  // the bytes must already hold them).
  void fill_range(uint64_t start, uint64_t end, bool value);

  // Hands the bytes to an immutable bit buffer without copying.
  BitBuffer freeze() &&;

 private:
  BitBufferMut(ByteBufferMut buffer, uint64_t offset, uint64_t len)
      : buffer_(std::move(buffer)), offset_(offset), len_(len) {}
  static BitBufferMut from_words(ByteBufferMut words, uint64_t len);
  static ByteBufferMut zeroed_words(uint64_t len);
  [[noreturn]] static void index_exceeds_len(uint64_t index, uint64_t len);
  // Grows the bytes, zero-filled, to hold bits up to offset + len + additional.
  void grow_for(uint64_t additional);

  ByteBufferMut buffer_;
  uint64_t offset_ = 0;
  uint64_t len_ = 0;
};

template <std::ranges::input_range R>
  requires std::is_integral_v<std::ranges::range_value_t<R>>
BitBufferMut BitBufferMut::from_indices(uint64_t len, R&& positions) {
  ByteBufferMut words = zeroed_words(len);
  uint8_t* bytes = words.as_mut_slice().data();
  for (auto p : positions) {
    const auto pos = static_cast<uint64_t>(p);
    if constexpr (std::is_signed_v<decltype(p)>) {
      if (p < 0) index_exceeds_len(pos, len);
    }
    if (pos >= len) index_exceeds_len(pos, len);
    bytes[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
  }
  return from_words(std::move(words), len);
}

template <std::ranges::input_range R>
BitBufferMut BitBufferMut::from_iter(R&& values) {
  uint64_t announced = 0;
  if constexpr (std::ranges::sized_range<R>) announced = static_cast<uint64_t>(std::ranges::size(values));
  BitBufferMut out = new_unset(announced);
  uint64_t i = 0;
  for (auto&& v : values) {
    if (i < announced) {
      if (static_cast<bool>(v)) out.set(i);
    } else {
      out.append(static_cast<bool>(v));
    }
    ++i;
  }
  if (i < announced) out.len_ = i;
  return out;
}

}  // namespace tarnel
