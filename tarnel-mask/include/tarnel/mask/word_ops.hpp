#pragma once
// Word-level routines of the intersection by rank: bit deposit, selection
// inside a word and a sequential reader of a bit buffer's bits.

#include <bit>
#include <cstdint>

#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

namespace tarnel {

// Parallel bit deposit: the k-th lowest set bit of `mask` receives bit k of
// `source`; every other bit is 0. This is the BMI2 instruction, written as
// inline assembly so that it needs no target flags: call it only when
// `cpu_features().bmi2` holds.
inline uint64_t deposit_bits(uint64_t source, uint64_t mask) {
#if defined(__x86_64__)
  uint64_t out;
  asm("pdepq %2, %1, %0" : "=r"(out) : "r"(source), "rm"(mask));
  return out;
#else
  static_assert(sizeof(uint64_t) == 0, "deposit_bits needs x86-64 BMI2");
  return 0;
#endif
}

// The same deposit without BMI2, appended to `out` without a capacity check:
// the caller reserved one word per 64 rows. `mask_popcount` is the population
// count of `mask`; source bits at or above it are ignored, as the instruction
// does.
void push_deposited_word(BufferMut<uint64_t>& out, uint64_t mask, uint32_t mask_popcount, uint64_t source);

// Position of the set bit of rank n (from 0) in `word`, or 64 when the word has
// n or fewer set bits. BMI2 only, like `deposit_bits`.
inline uint64_t select_in_word_pdep(uint64_t word, uint64_t n) {
  if (n >= 64) return 64;
  return static_cast<uint64_t>(std::countr_zero(deposit_bits(uint64_t{1} << n, word)));
}

// Reads a bit buffer's bits in order, k (0 to 64) at a time, through a window
// of two consecutive 64-bit chunks. Past the last bit it reads zeros.
class BitWindowReader {
 public:
  // Borrows the bits' bytes: `bits` must outlive the reader.
  explicit BitWindowReader(const BitBuffer& bits)
      : chunks_(bits.buffer().as_slice(), bits.offset(), bits.len()) {
    current_ = load(0);
    next_ = load(1);
    next_index_ = 2;
  }

  uint64_t read(uint32_t k) {
    if (k == 0) return 0;
    uint64_t window = current_ >> pos_;
    if (pos_ != 0) window |= next_ << (64 - pos_);
    if (k < 64) window &= (uint64_t{1} << k) - 1;
    pos_ += k;
    if (pos_ >= 64) {
      current_ = next_;
      next_ = load(next_index_++);
      pos_ -= 64;
    }
    return window;
  }

 private:
  uint64_t load(uint64_t index) const { return index < chunks_.num_words() ? chunks_.word(index) : 0; }

  BitChunks chunks_;
  uint64_t current_ = 0;
  uint64_t next_ = 0;
  uint64_t next_index_ = 0;
  uint32_t pos_ = 0;
};

}  // namespace tarnel
