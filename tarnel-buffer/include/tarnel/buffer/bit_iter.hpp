#pragma once
// Ranges over the bits [offset, offset + len) of a byte slice: the booleans,
// 64-bit words, set positions and runs of set bits. They borrow the bytes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <utility>

namespace tarnel {

static_assert(std::endian::native == std::endian::little, "bit buffers read words little-endian");

namespace bit_detail {

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Up to 8 bytes into the low bytes of a word, the rest zero.
inline uint64_t load_partial(const uint8_t* p, size_t n) {
  uint64_t w = 0;
  if (n != 0) std::memcpy(&w, p, n);
  return w;
}

// Without a population-count instruction in the baseline target the builtin
// is a library call; this stays inline. Vector paths count the long runs.
inline uint64_t popcount64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return (x * 0x0101010101010101ULL) >> 56;
}

inline uint64_t low_mask(uint64_t bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// Stops unless offset + len fits in `bytes` bytes (the sum saturates).
void check_bit_range(size_t bytes, uint64_t offset, uint64_t len, const char* what);

}  // namespace bit_detail

// The booleans of a bit range, in order.
class BitIter {
 public:
  BitIter(const uint8_t* data, uint64_t offset, uint64_t len) : data_(data), offset_(offset), len_(len) {}

  class Iterator {
   public:
    using value_type = bool;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const uint8_t* data, uint64_t pos) : data_(data), pos_(pos) {}
    bool operator*() const { return (data_[pos_ >> 3] >> (pos_ & 7)) & 1; }
    Iterator& operator++() { ++pos_; return *this; }
    Iterator operator++(int) { auto t = *this; ++pos_; return t; }
    bool operator==(const Iterator& o) const { return pos_ == o.pos_; }

   private:
    const uint8_t* data_ = nullptr;
    uint64_t pos_ = 0;
  };

  Iterator begin() const { return {data_, offset_}; }
  Iterator end() const { return {data_, offset_ + len_}; }
  uint64_t size() const { return len_; }

 private:
  const uint8_t* data_;
  uint64_t offset_;
  uint64_t len_;
};

// A bit range as 64-bit words: word k holds bits 64k..64k+63 of the range, and
// the last word, when len is not a multiple of 64, holds the remaining bits in
// its low bits with zeros above them.
class BitChunks {
 public:
  // The range must lie inside the slice.
  BitChunks(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len);

  uint64_t len() const { return len_; }
  uint64_t num_words() const { return (len_ + 63) / 64; }
  uint64_t whole_words() const { return len_ / 64; }
  uint64_t remainder_len() const { return len_ % 64; }

  uint64_t word(uint64_t k) const {
    if (k < whole_words()) return whole_word(k);
    return remainder_bits();
  }
  // The last, partial word; 0 when len is a multiple of 64.
  uint64_t remainder_bits() const;

  class Iterator {
   public:
    using value_type = uint64_t;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const BitChunks* chunks, uint64_t k) : chunks_(chunks), k_(k) {}
    uint64_t operator*() const { return chunks_->word(k_); }
    Iterator& operator++() { ++k_; return *this; }
    Iterator operator++(int) { auto t = *this; ++k_; return t; }
    bool operator==(const Iterator& o) const { return k_ == o.k_; }

   private:
    const BitChunks* chunks_ = nullptr;
    uint64_t k_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, num_words()}; }

 private:
  uint64_t whole_word(uint64_t k) const {
    const uint8_t* p = data_ + 8 * k;
    uint64_t lo = bit_detail::load_le64(p);
    if (shift_ == 0) return lo;
    return (lo >> shift_) | (uint64_t{p[8]} << (64 - shift_));
  }

  const uint8_t* data_;  // byte holding bit 0
  uint64_t shift_;       // bit 0's position in that byte, 0..7
  uint64_t len_;
};

// The positions of the set bits, ascending.
class SetIndices {
 public:
  SetIndices(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len) : chunks_(bytes, offset, len) {}

  class Iterator {
   public:
    using value_type = uint64_t;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const BitChunks* chunks, uint64_t k) : chunks_(chunks), k_(k) {
      if (k_ < chunks_->num_words()) {
        word_ = chunks_->word(k_);
        skip_empty();
      }
    }
    uint64_t operator*() const { return 64 * k_ + std::countr_zero(word_); }
    Iterator& operator++() {
      word_ &= word_ - 1;
      skip_empty();
      return *this;
    }
    Iterator operator++(int) { auto t = *this; ++*this; return t; }
    bool operator==(const Iterator& o) const { return k_ == o.k_ && word_ == o.word_; }

   private:
    void skip_empty() {
      const uint64_t n = chunks_->num_words();
      while (word_ == 0 && ++k_ < n) word_ = chunks_->word(k_);
      if (word_ == 0) k_ = n;
    }
    const BitChunks* chunks_ = nullptr;
    uint64_t k_ = 0;
    uint64_t word_ = 0;
  };
  Iterator begin() const { return {&chunks_, 0}; }
  Iterator end() const { return {&chunks_, chunks_.num_words()}; }

 private:
  BitChunks chunks_;
};

// The maximal runs of set bits as half-open [start, end) pairs, ascending.
class SetSlices {
 public:
  SetSlices(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len) : chunks_(bytes, offset, len) {}

  class Iterator {
   public:
    using value_type = std::pair<uint64_t, uint64_t>;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    // Starts the search for a run at bit `from`.
    Iterator(const BitChunks* chunks, uint64_t from) : chunks_(chunks) { find(from); }
    value_type operator*() const { return run_; }
    Iterator& operator++() { find(run_.second); return *this; }
    Iterator operator++(int) { auto t = *this; ++*this; return t; }
    bool operator==(const Iterator& o) const { return run_ == o.run_; }

   private:
    // Next run starting at or after `from`; the end marker is {len, len}.
    void find(uint64_t from);
    const BitChunks* chunks_ = nullptr;
    value_type run_{0, 0};
  };
  Iterator begin() const { return {&chunks_, 0}; }
  Iterator end() const { return {&chunks_, chunks_.len()}; }

 private:
  BitChunks chunks_;
};

// A bit range over 8-byte-aligned words read in place, with a masked prefix
// and suffix word for the unaligned ends. Concatenated in order, prefix, chunks
// and suffix hold `lead_padding` zero bits, the range's bits, then
// `trailing_padding` zero bits.
struct UnalignedBitChunks {
  UnalignedBitChunks(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len);

  uint64_t lead_padding = 0;
  uint64_t trailing_padding = 0;
  std::optional<uint64_t> prefix;
  std::span<const uint64_t> chunks;
  std::optional<uint64_t> suffix;
};

}  // namespace tarnel
