#pragma once
// Little-endian bit packing: the first bit of a field is its least
// significant. The reader checks every read against the end of its bytes
// (insufficient data); a batch whose greatest possible size fits before the
// end reads without checks.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

inline uint64_t low_bits(uint64_t value, uint32_t k) { return k >= 64 ? value : value & ((uint64_t{1} << k) - 1); }

inline TarnelError insufficient_data(const char* what) {
  return from_pco(PcoErrorKind::InsufficientData, std::string("not enough bytes for ") + what);
}

inline TarnelError corruption(std::string message) { return from_pco(PcoErrorKind::Corruption, std::move(message)); }

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes, uint64_t bit_pos = 0)
      : data_(bytes.data()), bit_len_(uint64_t{bytes.size()} * 8), pos_(bit_pos) {}

  uint64_t bit_pos() const { return pos_; }
  uint64_t bits_left() const { return pos_ <= bit_len_ ? bit_len_ - pos_ : 0; }
  size_t byte_pos() const { return static_cast<size_t>((pos_ + 7) / 8); }
  // Whether `bits` more can be read with `read_fast`: 8 bytes stay loadable.
  bool fast_ok(uint64_t bits) const { return pos_ + bits + 64 <= bit_len_; }

  // Up to 64 bits; fails past the end.
  TarnelResult<uint64_t> read(uint32_t k, const char* what) {
    if (k > bits_left()) return insufficient_data(what);
    return read_checked_in(k);
  }

  // Up to 56 bits, with 8 bytes loadable at the current byte.
  uint64_t read_fast56(uint32_t k) {
    uint64_t word;
    std::memcpy(&word, data_ + (pos_ >> 3), 8);
    const uint64_t v = low_bits(word >> (pos_ & 7), k);
    pos_ += k;
    return v;
  }
  // At least 57 bits from the current position (fast path only).
  uint64_t peek_fast() const {
    uint64_t word;
    std::memcpy(&word, data_ + (pos_ >> 3), 8);
    return word >> (pos_ & 7);
  }
  void advance(uint64_t k) { pos_ += k; }
  uint64_t read_fast(uint32_t k) {
    if (k <= 56) return read_fast56(k);
    const uint64_t lo = read_fast56(32);
    return lo | (read_fast56(k - 32) << 32);
  }

  // To the next byte boundary; the skipped bits must be zero.
  TarnelResult<void> align_zero(const char* what) {
    const uint32_t pad = static_cast<uint32_t>((8 - (pos_ & 7)) & 7);
    TN_ASSIGN_OR_RETURN(uint64_t bits, read(pad, what));
    if (bits != 0) return corruption(std::string("nonzero padding bits in ") + what);
    return ok();
  }

 private:
  // Byte-wise, for reads near the end.
  uint64_t read_checked_in(uint32_t k) {
    uint64_t v = 0;
    uint32_t got = 0;
    while (got < k) {
      const uint32_t bit = static_cast<uint32_t>(pos_ & 7);
      const uint32_t take = std::min<uint32_t>(8 - bit, k - got);
      const uint64_t byte = data_[pos_ >> 3];
      v |= low_bits(byte >> bit, take) << got;
      got += take;
      pos_ += take;
    }
    return v;
  }

  const uint8_t* data_;
  uint64_t bit_len_;
  uint64_t pos_;
};

class BitWriter {
 public:
  void write(uint64_t value, uint32_t k) {
    if (k == 0) return;
    if (k > 32) {
      write(value & 0xFFFFFFFFu, 32);
      write(value >> 32, k - 32);
      return;
    }
    acc_ |= low_bits(value, k) << fill_;
    fill_ += k;
    while (fill_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      fill_ -= 8;
    }
  }
  void align() {
    if (fill_ > 0) write(0, 8 - fill_);
  }
  // Aligns, then gives up the bytes.
  std::vector<uint8_t> finish() && {
    align();
    return std::move(bytes_);
  }
  size_t byte_len() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  uint32_t fill_ = 0;
};

}  // namespace tarnel::pco
