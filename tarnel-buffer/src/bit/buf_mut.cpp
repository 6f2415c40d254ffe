/*
 * Builds and changes a growable bit sequence stored in bytes, lowest bit of a byte first. Bit i of
 * the sequence sits at bit offset_ + i of the buffer, so positions are shifted by offset_ before
 * they are split into byte and bit. The buffer has to cover offset_ + len_ bits: appends grow the
 * bytes first, write the bits next and raise len_ last. Bits past the length may be set, so
 * appends write zeros as well as ones. freeze hands the bytes over to a BitBuffer.
 */
#include <cstring>

#include <fmt/format.h>
#include <tarnel/error/error.hpp>

#include "bit/bits.hpp"
#include "tarnel/buffer/bit_pack.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

namespace tarnel {
namespace {

// On overflow the builtin stores the wrapped sum, which is below start, so the message holds:
// start 2^64 - 8 with n 16 gives end 8.
uint64_t checked_bit_end(uint64_t start, uint64_t n) {
  uint64_t end = 0;
  if (__builtin_add_overflow(start, n, &end)) [[unlikely]]
    tarnel_stop(fmt::format("start {} exceeds end {}", start, end));
  return end;
}

// Packs one bit per input, 64 at a time, into words.
template <class Bit>
BitBufferMut pack_words(uint64_t n, Bit bit) {
  // Rounds up without forming n + 63, which could wrap for a huge n.
  const uint64_t words = n / 64 + (n % 64 != 0);
  BufferMut<uint64_t> packed = BufferMut<uint64_t>::with_capacity_aligned(words, Alignment(8));
  uint64_t* out = packed.spare_capacity().data();
  pack_bits_into(n, out, bit);
  // The length is set only after pack_bits_into has filled the spare capacity.
  packed.set_len(words);
  ByteBufferMut bytes = std::move(packed).into_byte_buffer();
  // Packing works in whole words, so the surplus bytes go: 70 bits take two words, 16 bytes, of
  // which 9 stay.
  bytes.truncate(bit_detail::bytes_for(n));
  return BitBufferMut::from_buffer(std::move(bytes), 0, n);
}

}  // namespace

BitBufferMut BitBufferMut::with_capacity(uint64_t bits) {
  return {ByteBufferMut::with_capacity_aligned(bit_detail::bytes_for(bits), Alignment(1)), 0, 0};
}

TarnelResult<BitBufferMut> BitBufferMut::try_with_capacity(uint64_t bits) {
  TN_ASSIGN_OR_RETURN(ByteBufferMut bytes, ByteBufferMut::try_with_capacity(bit_detail::bytes_for(bits)));
  return BitBufferMut{std::move(bytes), 0, 0};
}

BitBufferMut BitBufferMut::empty() { return with_capacity(0); }

BitBufferMut BitBufferMut::new_unset(uint64_t len) {
  return {ByteBufferMut::zeroed_aligned(bit_detail::bytes_for(len), Alignment(1)), 0, len};
}

BitBufferMut BitBufferMut::new_set(uint64_t len) {
  const uint64_t nbytes = bit_detail::bytes_for(len);
  ByteBufferMut bytes = ByteBufferMut::with_capacity_aligned(nbytes, Alignment(1));
  // The fill covers whole bytes, so for len 10 bits 10 to 15 are set as well, although they lie
  // past the length.
  if (nbytes != 0) std::memset(bytes.spare_capacity().data(), 0xFF, nbytes);
  bytes.set_len(nbytes);
  return {std::move(bytes), 0, len};
}

BitBufferMut BitBufferMut::full(bool value, uint64_t len) { return value ? new_set(len) : new_unset(len); }

// Gives the same bits as full, but a failed allocation comes back as the error result.
TarnelResult<BitBufferMut> BitBufferMut::try_full(bool value, uint64_t len) {
  const uint64_t nbytes = bit_detail::bytes_for(len);
  if (!value) {
    TN_ASSIGN_OR_RETURN(ByteBufferMut zeros, ByteBufferMut::try_zeroed(nbytes));
    return BitBufferMut{std::move(zeros), 0, len};
  }
  TN_ASSIGN_OR_RETURN(ByteBufferMut bytes, ByteBufferMut::try_full(0xFF, nbytes));
  return BitBufferMut{std::move(bytes), 0, len};
}

BitBufferMut BitBufferMut::from_buffer(ByteBufferMut buffer, uint64_t offset, uint64_t len) {
  // The offset counts: a buffer that holds len bits but not offset + len would
  // let every later read and write run past its bytes.
  if (!bit_detail::range_fits(buffer.len(), offset, len)) [[unlikely]]
    tarnel_stop(fmt::format("Buffer len {} is too short for the given length {}", buffer.len(), len));
  return {std::move(buffer), offset, len};
}

BitBufferMut BitBufferMut::from_bools(std::span<const bool> values) {
  return pack_words(values.size(), [&](uint64_t i) { return values[i]; });
}

BitBufferMut BitBufferMut::from_nonzero_bytes(std::span<const uint8_t> bytes) {
  return pack_words(bytes.size(), [&](uint64_t i) { return bytes[i] != 0; });
}

// Rounds up to whole 8-byte words, so len 65 gives 16 bytes. from_words later cuts such a buffer
// to its byte length.
ByteBufferMut BitBufferMut::zeroed_words(uint64_t len) {
  const uint64_t words = len / 64 + (len % 64 != 0);
  return BufferMut<uint64_t>::zeroed_aligned(words, Alignment(8)).into_byte_buffer();
}

BitBufferMut BitBufferMut::from_words(ByteBufferMut words, uint64_t len) {
  words.truncate(bit_detail::bytes_for(len));
  return {std::move(words), 0, len};
}

void BitBufferMut::index_exceeds_len(uint64_t index, uint64_t len) {
  tarnel_stop(fmt::format("index {} exceeds len {}", index, len));
}

// Copies the bytes in front of the offset too and keeps the offset, so no bits need shifting.
BitBufferMut BitBufferMut::copy_from(const BitBuffer& bits) {
  return {ByteBufferMut::copy_from_aligned(bits.buffer().as_slice(), Alignment(1)), bits.offset(), bits.len()};
}

bool BitBufferMut::value(uint64_t index) const {
  TN_ASSERT(index < len_, "index < self.len");
  // With offset_ 3, index 10 is bit 13 of the buffer: byte 1, bit 5.
  const uint64_t bit = offset_ + index;
  return (buffer_[bit / 8] >> (bit % 8)) & 1;
}

void BitBufferMut::reserve(uint64_t additional) {
  const uint64_t target = bit_detail::bytes_for(checked_bit_end(offset_ + len_, additional));
  // Counts from the byte length, since reserve takes the bytes wanted beyond it. Neither the
  // length nor any bit changes here.
  if (target > buffer_.len()) buffer_.reserve(target - buffer_.len());
}

// Unlike reserve, this also extends the byte length, with zeroed bytes, so that the caller can
// write bits in place. It leaves len_ to the caller. With 10 bits in 2 bytes, 10 more need 3 bytes
// and one zero byte is added.
void BitBufferMut::grow_for(uint64_t additional) {
  const uint64_t target = bit_detail::bytes_for(checked_bit_end(offset_ + len_, additional));
  const uint64_t have = buffer_.len();
  if (target <= have) return;
  buffer_.reserve(target - have);
  std::memset(buffer_.spare_capacity().data(), 0, target - have);
  buffer_.set_len(target);
}

void BitBufferMut::append(bool value) {
  const uint64_t bit = offset_ + len_;
  // One byte is enough, because the buffer already covers every bit before this one.
  if (bit / 8 >= buffer_.len()) buffer_.push(0);
  const auto mask = static_cast<uint8_t>(1u << (bit % 8));
  // A false bit is written too: the byte may hold a set bit past the length.
  if (value) {
    buffer_[bit / 8] |= mask;
  } else {
    buffer_[bit / 8] &= static_cast<uint8_t>(~mask);
  }
  ++len_;
}

void BitBufferMut::append_n(bool value, uint64_t n) {
  if (n == 0) return;
  const uint64_t start = offset_ + len_;
  const uint64_t end = checked_bit_end(start, n);
  grow_for(n);
  fill_range(start, end, value);
  len_ += n;
}

// Takes positions in the buffer, not in the sequence: offset_ must already be added, as append_n
// does. The range is half-open and has to lie within the byte length, so grow_for runs first.
void BitBufferMut::fill_range(uint64_t start, uint64_t end, bool value) {
  if (start > end) [[unlikely]]
    tarnel_stop(fmt::format("start {} exceeds end {}", start, end));
  if (end > 8 * uint64_t{buffer_.len()}) [[unlikely]]
    tarnel_stop(fmt::format("end {} exceeds the {} bits of the bytes", end, 8 * uint64_t{buffer_.len()}));
  if (start == end) return;
  uint8_t* bytes = buffer_.data();
  auto write = [&](uint64_t index, uint8_t mask) {
    if (value) {
      bytes[index] |= mask;
    } else {
      bytes[index] &= static_cast<uint8_t>(~mask);
    }
  };
  uint64_t first = start / 8;
  const uint64_t last = end / 8;
  if (first == last) {
    // Both ends fall in one byte: bits 2 to 5 give the mask 0x07 << 2 = 0x1C.
    write(first, static_cast<uint8_t>(bit_detail::low_mask(end - start) << (start % 8)));
    return;
  }
  if (start % 8 != 0) {
    // For bits 3 to 21 this writes mask 0xF8 to byte 0, the memset fills byte 1, and the last line
    // writes mask 0x1F to byte 2.
    write(first, static_cast<uint8_t>(0xFFu << (start % 8)));
    ++first;
  }
  if (last > first) std::memset(bytes + first, value ? 0xFF : 0x00, last - first);
  // When end is a multiple of 8, byte last is outside the range and may be one past the buffer, so
  // it must not be touched.
  if (end % 8 != 0) write(last, static_cast<uint8_t>(bit_detail::low_mask(end % 8)));
}

void BitBufferMut::append_buffer(const BitBuffer& other) {
  const uint64_t n = other.len();
  if (n == 0) return;
  const uint64_t dst = offset_ + len_;
  checked_bit_end(dst, n);
  grow_for(n);
  const std::span<const uint8_t> src = other.buffer().as_slice();
  // Only when both sides start on a byte boundary can bytes be copied as they are; otherwise
  // copy_bits shifts them into place.
  if (dst % 8 == 0 && other.offset() == 0) {
    uint8_t* out = buffer_.data() + dst / 8;
    const uint64_t whole = n / 8;
    copy_bytes(out, src.data(), whole);
    if (n % 8 != 0) {
      // Written, not ORed: the destination byte may hold set bits past the length.
      const auto mask = static_cast<uint8_t>(bit_detail::low_mask(n % 8));
      out[whole] = static_cast<uint8_t>((out[whole] & ~mask) | (src[whole] & mask));
    }
  } else {
    bit_detail::copy_bits(buffer_.data(), dst, src.data(), src.size(), other.offset(), n);
  }
  len_ += n;
}

void BitBufferMut::set(uint64_t index) {
  if (index >= len_) [[unlikely]]
    index_exceeds_len(index, len_);
  const uint64_t bit = offset_ + index;
  buffer_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

void BitBufferMut::unset(uint64_t index) {
  if (index >= len_) [[unlikely]]
    index_exceeds_len(index, len_);
  const uint64_t bit = offset_ + index;
  buffer_[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

BitBuffer BitBufferMut::freeze() && {
  // Resets offset and length as it reads them, so this object does not go on claiming bits in a
  // buffer it has given away. Note that new_with_offset takes len before offset, the reverse of
  // from_buffer.
  const uint64_t offset = std::exchange(offset_, 0);
  const uint64_t len = std::exchange(len_, 0);
  return BitBuffer::new_with_offset(std::move(buffer_).freeze(), len, offset);
}

}  // namespace tarnel
