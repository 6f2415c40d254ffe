#pragma once

#include "tarnel/testing/bools.hpp"
// Shared pieces of the bit-buffer tests: a naive reference model and random
// bits (stop reports are matched with EXPECT_STOPS of buffer_test_support.hpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "tarnel/testing/stops.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

namespace tarnel::testing {

inline bool bit_at(std::span<const uint8_t> bytes, uint64_t i) { return (bytes[i / 8] >> (i % 8)) & 1; }

inline std::vector<bool> bits_of(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len) {
  std::vector<bool> out(len);
  for (uint64_t i = 0; i < len; ++i) out[i] = bit_at(bytes, offset + i);
  return out;
}

inline std::vector<bool> bits_of(const BitBuffer& b) { return bits_of(b.buffer().as_slice(), b.offset(), b.len()); }
inline std::vector<bool> bits_of(const BitBufferMut& b) { return bits_of(b.as_slice(), b.offset(), b.len()); }

inline uint64_t naive_count(const std::vector<bool>& bits) {
  uint64_t n = 0;
  for (bool b : bits) n += b;
  return n;
}

inline std::optional<uint64_t> naive_select(const std::vector<bool>& bits, uint64_t rank) {
  for (uint64_t i = 0; i < bits.size(); ++i)
    if (bits[i] && rank-- == 0) return i;
  return std::nullopt;
}

// Bytes whose bits are set with probability `density`.
inline std::vector<uint8_t> random_bytes(size_t n, double density, std::mt19937_64& rng) {
  std::bernoulli_distribution bit(density);
  std::vector<uint8_t> out(n);
  for (auto& byte : out)
    for (int j = 0; j < 8; ++j) byte |= static_cast<uint8_t>(bit(rng) << j);
  return out;
}

inline ByteBuffer byte_buffer(std::vector<uint8_t> bytes) { return ByteBuffer::from_vec(std::move(bytes)); }

// A bit buffer holding exactly `bits` at `offset`, with the bits around the
// range set to `filler` so that any read past the range shows.
inline BitBuffer make_bits(const std::vector<bool>& bits, uint64_t offset, bool filler = true, uint64_t extra_bytes = 0) {
  const uint64_t nbytes = (offset + bits.size() + 7) / 8 + extra_bytes;
  std::vector<uint8_t> bytes(nbytes, filler ? 0xFF : 0x00);
  for (uint64_t i = 0; i < bits.size(); ++i) {
    const uint64_t p = offset + i;
    if (bits[i]) {
      bytes[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
    } else {
      bytes[p / 8] &= static_cast<uint8_t>(~(1u << (p % 8)));
    }
  }
  // Our own allocation, held once, so the consuming operations may reuse it.
  return BitBuffer::new_with_offset(ByteBuffer::copy_from(bytes), bits.size(), offset);
}

// Plain booleans at a density, in the shared helpers' argument order.
inline std::vector<bool> random_bits(uint64_t len, double density, std::mt19937_64& rng) {
  return ::tarnel::test::random_bools(rng, len, density);
}

}  // namespace tarnel::testing
