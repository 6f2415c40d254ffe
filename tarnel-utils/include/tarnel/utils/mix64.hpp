#pragma once
// A 64-bit finalizer for hash tables keyed by bit patterns: every input bit
// reaches every output bit, so a table may take any bits as the slot. A
// multiply alone leaves the low bits of the product to the low bits of the
// key; the bit patterns of floats and of scaled integers differ mostly in
// their high bits, and linear probing over such slots ran dozens of steps.

#include <cstdint>

namespace tarnel {

inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace tarnel
