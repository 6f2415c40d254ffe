/*
 * Reads exactly four bytes as a little-endian u32 on any host: {1, 2, 0, 0} gives 1 + 2 * 256 =
 * 513.
 */
#include "tarnel/array/array/bytes.hpp"

namespace tarnel {

TarnelResult<uint32_t> u32_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 4) return TarnelError::other("Failed to convert bytes into u32");
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace tarnel
