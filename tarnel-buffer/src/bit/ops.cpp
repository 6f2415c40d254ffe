/*
 * Computes and, or, and-not and complement of bit buffers. Operators with an lvalue left operand
 * build a new buffer; those with an rvalue try to take over its bytes and write the result there,
 * and build a new one when that is not possible. The byte loops handle whole bytes, so bits
 * outside the range are combined or flipped too.
 */
#include <cstring>

#include <fmt/format.h>
#include <tarnel/error/error.hpp>

#include "bit/bits.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/bit_ops.hpp"

namespace tarnel {
namespace {

struct And {
  static uint64_t apply(uint64_t a, uint64_t b) { return a & b; }
};
struct Or {
  static uint64_t apply(uint64_t a, uint64_t b) { return a | b; }
};
struct AndNot {
  static uint64_t apply(uint64_t a, uint64_t b) { return a & ~b; }
};

void check_equal_lengths(uint64_t left, uint64_t right) { assert_eq(left, right, "bit buffers of unequal length"); }

uint64_t load(const uint8_t* p, uint64_t n) { return n == 8 ? bit_detail::load_le64(p) : bit_detail::load_partial(p, n); }

void store(uint8_t* p, uint64_t word, uint64_t n) { std::memcpy(p, &word, n); }

// dst[i] = op(a[i], b[i]) over n bytes, a word at a time; dst may be a.
template <class Op>
void combine_bytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint64_t n) {
  uint64_t i = 0;
  // Both words are loaded before the store, which is what lets dst be the same memory as a.
  for (; i + 8 <= n; i += 8) store(dst + i, Op::apply(load(a + i, 8), load(b + i, 8)), 8);
  // The last 1 to 7 bytes are loaded and stored at their exact size, so nothing past n is touched.
  if (i < n) store(dst + i, Op::apply(load(a + i, n - i), load(b + i, n - i)), n - i);
}

void complement_bytes(uint8_t* dst, const uint8_t* src, uint64_t n) {
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) store(dst + i, ~load(src + i, 8), 8);
  if (i < n) store(dst + i, ~load(src + i, n - i), n - i);
}

// Flips every byte and keeps the operand's offset, so no bits are shifted; the result need not
// start at offset 0 as that of bitwise_op does.
BitBuffer not_new(const BitBuffer& operand) {
  const std::span<const uint8_t> src = operand.buffer().as_slice();
  ByteBufferMut out = ByteBufferMut::with_capacity_aligned(src.size(), Alignment(1));
  complement_bytes(out.spare_capacity().data(), src.data(), src.size());
  out.set_len(src.size());
  return BitBufferMut::from_buffer(std::move(out), operand.offset(), operand.len()).freeze();
}

// The borrowing form: always a new buffer at offset 0 of ceil(len / 8) bytes.
template <class Op>
BitBuffer bitwise_op(const BitBuffer& left, const BitBuffer& right) {
  check_equal_lengths(left.len(), right.len());
  const uint64_t len = left.len();
  if (len == 0) return BitBuffer::empty();
  const uint64_t byte_len = bit_detail::bytes_for(len);
  const uint64_t words = len / 64 + (len % 64 != 0);
  BufferMut<uint64_t> packed = BufferMut<uint64_t>::with_capacity_aligned(words, Alignment(8));
  uint64_t* out = packed.spare_capacity().data();
  // With both offsets 0 the bytes line up and can be combined directly. Otherwise the chunk views
  // realign each side to its own first bit, so offsets 3 and 5 can be mixed.
  if (left.offset() == 0 && right.offset() == 0) {
    combine_bytes<Op>(reinterpret_cast<uint8_t*>(out), left.buffer().data(), right.buffer().data(), byte_len);
  } else {
    const BitChunks a = left.chunks();
    const BitChunks b = right.chunks();
    for (uint64_t k = 0; k < words; ++k) out[k] = Op::apply(a.word(k), b.word(k));
  }
  packed.set_len(words);
  ByteBufferMut bytes = std::move(packed).into_byte_buffer();
  // For len 70 the two words make 16 bytes, of which 9 are kept.
  bytes.truncate(byte_len);
  return BitBuffer(std::move(bytes).freeze(), len);
}

// The consuming form: in place when the left bytes are ours alone and the
// offsets agree, else the borrowing form (the left operand is released).
template <class Op>
BitBuffer bitwise_op_in_place(BitBuffer left, const BitBuffer& right) {
  check_equal_lengths(left.len(), right.len());
  // Combining in place pairs bits by their position in the byte, which matches them correctly only
  // when the offsets are equal.
  if (left.offset() != right.offset()) return bitwise_op<Op>(left, right);
  std::optional<BitBufferMut> mut = left.try_into_mut();
  // The fallback reads left again, so a refused try_into_mut must leave its bits in place.
  if (!mut) return bitwise_op<Op>(left, right);
  const std::span<uint8_t> bytes = mut->as_mut_slice();
  const std::span<const uint8_t> other = right.buffer().as_slice();
  // Both hold offset + len bits, so the shorter byte run covers the range.
  const uint64_t n = std::min(bytes.size(), other.size());
  combine_bytes<Op>(bytes.data(), bytes.data(), other.data(), n);
  return std::move(*mut).freeze();
}

}  // namespace

BitBuffer operator~(BitBuffer&& operand) {
  // Takes the operand over on both paths, so its hold on the bytes ends with this call even when a
  // new buffer is made.
  BitBuffer owned = std::move(operand);
  std::optional<BitBufferMut> mut = owned.try_into_mut();
  if (!mut) return not_new(owned);
  const std::span<uint8_t> bytes = mut->as_mut_slice();
  complement_bytes(bytes.data(), bytes.data(), bytes.size());
  return std::move(*mut).freeze();
}

BitBuffer operator~(const BitBuffer& operand) { return not_new(operand); }

BitBuffer operator&(BitBuffer&& left, const BitBuffer& right) { return bitwise_op_in_place<And>(std::move(left), right); }
BitBuffer operator&(const BitBuffer& left, const BitBuffer& right) { return bitwise_op<And>(left, right); }

BitBuffer operator|(BitBuffer&& left, const BitBuffer& right) { return bitwise_op_in_place<Or>(std::move(left), right); }
BitBuffer operator|(const BitBuffer& left, const BitBuffer& right) { return bitwise_op<Or>(left, right); }

// The operand order matters, as the right side is the one inverted: 1100 and 1010 give 0100.
BitBuffer bitand_not(BitBuffer&& left, const BitBuffer& right) {
  return bitwise_op_in_place<AndNot>(std::move(left), right);
}
BitBuffer bitand_not(const BitBuffer& left, const BitBuffer& right) { return bitwise_op<AndNot>(left, right); }

}  // namespace tarnel
