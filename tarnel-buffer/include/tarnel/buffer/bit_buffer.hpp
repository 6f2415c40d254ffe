#pragma once
// `BitBuffer`: an immutable, shared sequence of booleans packed eight to a
// byte (least-significant bit first) in a `ByteBuffer`, starting at a bit
// offset (0..7) inside the first byte so that slicing never moves bits.
// Bits of the bytes outside [offset, offset + len) carry no meaning; every
// operation ignores them.

#include <cstdint>
#include <optional>
#include <span>

#include "tarnel/buffer/bit_count.hpp"
#include "tarnel/buffer/bit_iter.hpp"
#include "tarnel/buffer/bit_view.hpp"
#include "tarnel/buffer/buffer.hpp"

namespace tarnel {

class BitBufferMut;
class DebugWriter;

// An Arrow boolean buffer: its bytes, bit offset and length.
struct ArrowBooleanBuffer {
  ArrowBuffer buffer;
  uint64_t offset = 0;
  uint64_t len = 0;
};

class BitBuffer {
 public:
  // Length 0 over no bytes; no allocation.
  BitBuffer() = default;

  // `new`: offset 0; requires len <= 8 * buffer.len().
  BitBuffer(ByteBuffer buffer, uint64_t len);
  // Requires offset + len <= 8 * buffer.len(); an offset of 8 or more drops
  // the whole bytes before it.
  static BitBuffer new_with_offset(ByteBuffer buffer, uint64_t len, uint64_t offset);

  // All set; the bits of the last byte beyond len are set too.
  static BitBuffer new_set(uint64_t len);
  // All clear.
  static BitBuffer new_unset(uint64_t len);
  static BitBuffer full(bool value, uint64_t len);
  // new_set(0).
  static BitBuffer empty();
  static BitBuffer from_bools(std::span<const bool> values);

  // Takes Arrow's bytes without copying. They come from outside, so a range
  // that the bytes cannot hold is an error.
  static TarnelResult<BitBuffer> from_arrow(ArrowBooleanBuffer arrow);
  // Hands the bytes to Arrow without copying.
  ArrowBooleanBuffer into_arrow() &&;

  const ByteBuffer& buffer() const { return buffer_; }
  uint64_t offset() const { return offset_; }
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }

  BitBufferView as_view() const { return {buffer_.as_slice(), offset_, len_}; }

  // Stops with "assertion failed: index < self.len" out of range.
  bool value(uint64_t index) const;

  // Bits [start, end), sharing the bytes.
  BitBuffer slice(uint64_t start, uint64_t end) const;
  // Keeps only the bytes that hold the bits.
  BitBuffer trimmed() const;

  uint64_t true_count() const { return count_ones(buffer_.as_slice(), offset_, len_); }
  uint64_t true_count_range(uint64_t start, uint64_t end) const;
  // Position of the set bit of rank n, or nothing when there are n or fewer.
  std::optional<uint64_t> select(uint64_t n) const { return select_ones(buffer_.as_slice(), offset_, len_, n); }

  // The ranges borrow this buffer's bytes, so they are not offered on temporaries.
  BitIter iter() const& { return {buffer_.as_slice().data(), offset_, len_}; }
  BitChunks chunks() const& { return {buffer_.as_slice(), offset_, len_}; }
  UnalignedBitChunks unaligned_chunks() const& { return {buffer_.as_slice(), offset_, len_}; }
  SetIndices set_indices() const& { return {buffer_.as_slice(), offset_, len_}; }
  SetSlices set_slices() const& { return {buffer_.as_slice(), offset_, len_}; }
  BitIter iter() const&& = delete;
  BitChunks chunks() const&& = delete;
  UnalignedBitChunks unaligned_chunks() const&& = delete;
  SetIndices set_indices() const&& = delete;
  SetSlices set_slices() const&& = delete;

  // The bytes as a mutable bit buffer, without copying, when nobody else holds
  // them; this buffer is then left empty. Otherwise nothing, and this buffer
  // is unchanged.
  std::optional<BitBufferMut> try_into_mut();

  // Compares bits, never the bytes around them.
  friend bool operator==(const BitBuffer& a, const BitBuffer& b);

  // BitBuffer { len: 3, buffer: [true, false, true] }, listing at most `limit` bits.
  void fmt_debug(DebugWriter& w, uint64_t limit = 16) const;

 private:
  // For ranges already known to fit, with an offset below 8.
  struct Unchecked {};
  BitBuffer(Unchecked, ByteBuffer buffer, uint64_t offset, uint64_t len)
      : buffer_(std::move(buffer)), offset_(offset), len_(len) {}

  ByteBuffer buffer_;
  uint64_t offset_ = 0;
  uint64_t len_ = 0;
};

}  // namespace tarnel

#include "tarnel/buffer/bit_ops.hpp"
