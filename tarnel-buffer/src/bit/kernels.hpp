#pragma once
// Processor-specific kernels behind counting and selection. Each lives in its
// own translation unit compiled for its target; callers check `CpuFeatures`
// first.

#include <cstddef>
#include <cstdint>

#include "tarnel/buffer/bit_count.hpp"

namespace tarnel::bit_kernels {

// Index of the first of `chunks` 64-byte chunks at `data` whose set bits reach
// rank `n`, with `n` reduced by the set bits of the chunks before it; `chunks`
// when none does.
size_t skip_chunks_portable(const uint8_t* data, size_t chunks, uint64_t& n);
size_t skip_chunks_avx512(const uint8_t* data, size_t chunks, uint64_t& n);

uint64_t select_in_word_portable(uint64_t word, uint64_t n);
uint64_t select_in_word_bmi2(uint64_t word, uint64_t n);

// The word counts of a chunk from one vector population count; the word
// select then follows `cpu`.
uint64_t select_in_chunk_avx512(const CpuFeatures& cpu, const BitChunk512& chunk, uint64_t n);

[[noreturn]] void select_in_word_unreachable();
[[noreturn]] void select_in_chunk_unreachable();

}  // namespace tarnel::bit_kernels
