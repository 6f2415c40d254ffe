#pragma once
// Counting and selecting set bits in a bit range of a byte slice. Bits are
// numbered least-significant first; 64-bit words are read little-endian.
// The plain forms use `cpu_features()`; the `*_with` forms take the path
// explicitly (tests and benchmarks).

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tarnel/buffer/bit_cpu.hpp"

namespace tarnel {

// Set bits among bits [offset, offset + len) of `bytes`; 0 for an empty slice.
// The range must lie inside the slice (a stop otherwise).
uint64_t count_ones(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len);
uint64_t count_ones_with(const CpuFeatures& cpu, std::span<const uint8_t> bytes, uint64_t offset,
                         uint64_t len);

// Set bits of all the bytes.
uint64_t count_ones_bytes(std::span<const uint8_t> bytes);
uint64_t count_ones_bytes_with(const CpuFeatures& cpu, std::span<const uint8_t> bytes);
uint64_t count_ones_bytes_portable(std::span<const uint8_t> bytes);
// Only on processors with AVX2.
uint64_t count_ones_bytes_avx2(std::span<const uint8_t> bytes);
// Only on processors with AVX-512F and AVX-512 VPOPCNTDQ.
uint64_t count_ones_bytes_avx512(std::span<const uint8_t> bytes);

// Eight little-endian 64-bit words: 512 bits.
using BitChunk512 = std::array<uint64_t, 8>;

// Position (0..63) of the set bit of rank n (the first set bit has rank 0);
// n must be below the word's population count.
uint64_t select_in_word(uint64_t word, uint64_t n);
uint64_t select_in_word_with(const CpuFeatures& cpu, uint64_t word, uint64_t n);

// Position (0..511) of the set bit of rank n in the chunk; n must be below its
// population count.
uint64_t select_in_chunk(const BitChunk512& chunk, uint64_t n);
uint64_t select_in_chunk_with(const CpuFeatures& cpu, const BitChunk512& chunk, uint64_t n);

// Position, relative to `offset`, of the set bit of rank n among bits
// [offset, offset + len), or nothing when the range holds n or fewer set bits.
std::optional<uint64_t> select_ones(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len,
                                    uint64_t n);
std::optional<uint64_t> select_ones_with(const CpuFeatures& cpu, std::span<const uint8_t> bytes,
                                         uint64_t offset, uint64_t len, uint64_t n);

}  // namespace tarnel
