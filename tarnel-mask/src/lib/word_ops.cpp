#include "tarnel/mask/word_ops.hpp"

#include <bit>

namespace tarnel {
namespace {

// Position of the set bit of rank k in `mask`, found by skipping whole bytes
// by their counts; 64 when the mask has k or fewer set bits.
uint64_t nth_set_bit_by_bytes(uint64_t mask, uint32_t k) {
  for (uint32_t byte = 0; byte < 8; ++byte) {
    uint32_t bits = static_cast<uint32_t>((mask >> (8 * byte)) & 0xFF);
    const auto count = static_cast<uint32_t>(std::popcount(bits));
    if (k >= count) {
      k -= count;
      continue;
    }
    for (; k > 0; --k) bits &= bits - 1;
    return 8 * byte + static_cast<uint64_t>(std::countr_zero(bits));
  }
  return 64;
}

uint64_t deposit_portable(uint64_t source, uint64_t mask, uint32_t mask_popcount) {
  if (source == 0) return 0;
  if (mask == ~uint64_t{0}) return source;
  // Source bits beyond the mask's count have nowhere to go; dropping them here
  // keeps the byte walk below inside the word whatever the caller passes.
  if (mask_popcount < 64) source &= (uint64_t{1} << mask_popcount) - 1;
  uint64_t out = 0;
  if (mask_popcount > 15 && 8 * static_cast<uint32_t>(std::popcount(source)) < mask_popcount) {
    // Sparse source: place each of its few set bits directly.
    for (uint64_t s = source; s != 0; s &= s - 1) {
      const uint64_t position = nth_set_bit_by_bytes(mask, static_cast<uint32_t>(std::countr_zero(s)));
      if (position < 64) out |= uint64_t{1} << position;
    }
    return out;
  }
  // Dense source: walk the mask's set bits, the i-th taking source bit i.
  // Branch-free: a random source would mispredict half the time.
  uint64_t i = 0;
  for (uint64_t m = mask; m != 0; m &= m - 1, ++i) out |= (m & -m) & (0 - ((source >> i) & 1));
  return out;
}

}  // namespace

void push_deposited_word(BufferMut<uint64_t>& out, uint64_t mask, uint32_t mask_popcount, uint64_t source) {
  const size_t len = out.len();
  out.data()[len] = deposit_portable(source, mask, mask_popcount);
  out.set_len(len + 1);
}

}  // namespace tarnel
