// Selection inside a word by parallel bit deposit.

#include <immintrin.h>

#include <bit>

#include "bit/kernels.hpp"

namespace tarnel::bit_kernels {

__attribute__((target("bmi2"))) uint64_t select_in_word_bmi2(uint64_t word, uint64_t n) {
  // Deposit the single bit of rank n into the word's set bits; nothing lands
  // when the word has n or fewer, and the empty result answers 64.
  const uint64_t deposited = n < 64 ? _pdep_u64(uint64_t{1} << n, word) : 0;
  return std::countr_zero(deposited);
}

}  // namespace tarnel::bit_kernels
