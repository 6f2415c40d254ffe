#pragma once
// The dense bit filter: the bits of `bits` at the set positions of `mask`
// (same length), compacted 64 rows per step. `true_count` is the mask's
// number of set bits. The plain form picks the processor path once per
// process; the `_with` form takes it explicitly (tests, benchmarks).

#include <cstdint>

#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/buffer/bit_cpu.hpp"

namespace tarnel {

BitBuffer filter_bits_dense(const BitBuffer& bits, const BitBuffer& mask, uint64_t true_count);
BitBuffer filter_bits_dense_with(const CpuFeatures& cpu, const BitBuffer& bits, const BitBuffer& mask,
                                 uint64_t true_count);

// The bits of `value` at the set positions of `mask`, packed from bit 0 (the
// BMI2 parallel bit extract), a byte at a time from a 65,536-entry table.
uint64_t extract_bits_portable(uint64_t value, uint64_t mask);

}  // namespace tarnel
