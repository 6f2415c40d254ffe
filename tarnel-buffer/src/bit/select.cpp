/*
 * Finds the position of the set bit of rank n, counting from 0, in a word, a 512-bit chunk or a
 * bit range. The portable search repeats one step on smaller and smaller blocks: if n is below the
 * block's count the bit is inside, else the count is taken off n and the search moves on. For a
 * range, base holds the number of bit positions already passed, and the answer is relative to
 * offset.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include <tarnel/error/error.hpp>

#include "bit/kernels.hpp"
#include "tarnel/buffer/bit_count.hpp"
#include "tarnel/buffer/bit_iter.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {
namespace bit_kernels {

void select_in_word_unreachable() {
  TN_UNREACHABLE("select_in_word: nth exceeds popcount");
}

void select_in_chunk_unreachable() {
  TN_UNREACHABLE("select_in_chunk: nth exceeds popcount");
}

// Needs n below the word's count. For 0x0501 and n 2, byte 0 holds one bit, so n drops to 1; in
// byte 1 clearing one bit of 0x05 leaves 0x04, giving 8 + 2 = 10.
uint64_t select_in_word_portable(uint64_t word, uint64_t n) {
  for (unsigned i = 0; i < 8; ++i) {
    auto byte = static_cast<uint8_t>(word >> (8 * i));
    const auto c = bit_detail::popcount64(byte);
    if (n < c) {
      for (; n > 0; --n) byte &= static_cast<uint8_t>(byte - 1);
      return 8 * i + std::countr_zero(byte);
    }
    n -= c;
  }
  select_in_word_unreachable();
}

// Changes n through the reference: the caller goes on with the rank that remains, either within
// the returned chunk or after all of them.
size_t skip_chunks_portable(const uint8_t* data, size_t chunks, uint64_t& n) {
  for (size_t k = 0; k < chunks; ++k) {
    uint64_t c = 0;
    for (size_t j = 0; j < 8; ++j) c += bit_detail::popcount64(bit_detail::load_le64(data + 64 * k + 8 * j));
    if (n < c) return k;
    n -= c;
  }
  return chunks;
}

}  // namespace bit_kernels

namespace {

// Clears the lowest set bit n times; n is below the byte's count.
uint64_t select_in_byte(uint8_t byte, uint64_t n) {
  for (; n > 0; --n) byte &= static_cast<uint8_t>(byte - 1);
  return std::countr_zero(byte);
}

size_t skip_chunks(const CpuFeatures& cpu, const uint8_t* data, size_t chunks, uint64_t& n) {
  if (cpu.avx512_popcount()) return bit_kernels::skip_chunks_avx512(data, chunks, n);
  return bit_kernels::skip_chunks_portable(data, chunks, n);
}

}  // namespace

uint64_t select_in_word_with(const CpuFeatures& cpu, uint64_t word, uint64_t n) {
  if (cpu.bmi2) return bit_kernels::select_in_word_bmi2(word, n);
  return bit_kernels::select_in_word_portable(word, n);
}

uint64_t select_in_word(uint64_t word, uint64_t n) { return select_in_word_with(cpu_features(), word, n); }

uint64_t select_in_chunk_with(const CpuFeatures& cpu, const BitChunk512& chunk, uint64_t n) {
  if (cpu.avx512_select()) return bit_kernels::select_in_chunk_avx512(cpu, chunk, n);
  for (unsigned i = 0; i < 8; ++i) {
    const auto c = bit_detail::popcount64(chunk[i]);
    // Here n is already the rank within this word, as the words before it have been taken off.
    if (n < c) return 64 * i + select_in_word_with(cpu, chunk[i], n);
    n -= c;
  }
  bit_kernels::select_in_chunk_unreachable();
}

uint64_t select_in_chunk(const BitChunk512& chunk, uint64_t n) {
  return select_in_chunk_with(cpu_features(), chunk, n);
}

std::optional<uint64_t> select_ones_with(const CpuFeatures& cpu, std::span<const uint8_t> bytes, uint64_t offset,
                                         uint64_t len, uint64_t n) {
  // An empty run gives no result before the range is checked.
  if (bytes.empty()) return std::nullopt;
  bit_detail::check_bit_range(bytes.size(), offset, len, "select");
  const uint64_t shift = offset % 8;
  const uint64_t first = offset / 8;
  const uint64_t end = (offset + len) / 8;
  uint64_t base = 0;

  uint64_t head = 0;
  uint64_t whole_start = first;
  if (shift != 0) {
    head = std::min<uint64_t>(8 - shift, len);
    const auto bits = static_cast<uint8_t>((bytes[first] >> shift) & bit_detail::low_mask(head));
    const auto c = bit_detail::popcount64(bits);
    // The bits were shifted down to start at the range's first bit, so the position in them is
    // already the answer.
    if (n < c) return select_in_byte(bits, n);
    n -= c;
    base = head;
    whole_start = first + 1;
  }

  // A range that ends inside its head byte has end below whole_start, and the subtraction would
  // wrap.
  const uint64_t whole = end > whole_start ? end - whole_start : 0;
  const uint8_t* p = bytes.data() + whole_start;
  const size_t chunks = whole / 64;
  const size_t found = skip_chunks(cpu, p, chunks, n);
  // Also right when no chunk was chosen, as found then equals chunks and all of them have been
  // passed.
  base += 512 * found;
  if (found < chunks) {
    BitChunk512 chunk;
    // Copied because p may have any alignment, while the chunk is read as 64-bit words.
    std::memcpy(chunk.data(), p + 64 * found, 64);
    return base + select_in_chunk_with(cpu, chunk, n);
  }

  const uint8_t* rest = p + 64 * chunks;
  const size_t rest_len = whole % 64;
  size_t i = 0;
  for (; i + 8 <= rest_len; i += 8) {
    const uint64_t word = bit_detail::load_le64(rest + i);
    const auto c = bit_detail::popcount64(word);
    if (n < c) return base + select_in_word_with(cpu, word, n);
    n -= c;
    base += 64;
  }
  for (; i < rest_len; ++i) {
    const auto c = bit_detail::popcount64(rest[i]);
    if (n < c) return base + select_in_byte(rest[i], n);
    n -= c;
    base += 8;
  }

  // Bytes 0xF0 and 0x03 with offset 4, len 10 and n 5: the head takes 4 bits and n drops to 1, no
  // whole byte follows, and the 6 tail bits hold the answer at 4 + 1 = 5.
  const uint64_t tail = len - head - 8 * whole;
  if (tail > 0) {
    const auto bits = static_cast<uint8_t>(bytes[end] & bit_detail::low_mask(tail));
    if (n < bit_detail::popcount64(bits)) return base + select_in_byte(bits, n);
  }
  // Reached when the range has n set bits or fewer.
  return std::nullopt;
}

std::optional<uint64_t> select_ones(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len, uint64_t n) {
  return select_ones_with(cpu_features(), bytes, offset, len, n);
}

}  // namespace tarnel
