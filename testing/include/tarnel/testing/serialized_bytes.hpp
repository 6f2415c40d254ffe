#pragma once
// Serialized messages as tests handle them: the parts of a serialization as
// one byte string, bytes back in an aligned buffer for a reader, and random
// damage (truncation, insertion, overwrites, bit flips) for the hostile-input
// tests of every reader.

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/buffer/byte_buffer.hpp"

namespace tarnel::test {

inline std::vector<uint8_t> flat(const std::vector<ByteBuffer>& parts) {
  std::vector<uint8_t> bytes;
  for (const ByteBuffer& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

inline ByteBuffer aligned(const std::vector<uint8_t>& bytes) {
  return BufferMut<uint8_t>::copy_from_aligned(std::span<const uint8_t>(bytes), Alignment(64)).freeze();
}

// One to three random edits of `bytes`.
inline void damage(std::vector<uint8_t>& bytes, std::mt19937_64& rng) {
  for (int e = 0, edits = 1 + static_cast<int>(rng() % 3); e < edits && !bytes.empty(); ++e) {
    const size_t at = rng() % bytes.size();
    switch (rng() % 5) {
      case 0: bytes.resize(at); break;
      case 1: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
      case 2: bytes[at] = 0xff; break;
      default: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
    }
  }
}

}  // namespace tarnel::test
