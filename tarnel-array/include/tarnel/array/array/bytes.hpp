#pragma once
// Numbers at the start of serialized metadata.

#include <cstdint>
#include <span>

#include "tarnel/error/error.hpp"

namespace tarnel {

// Exactly four bytes, little-endian; any other length is an error.
TarnelResult<uint32_t> u32_from_bytes(std::span<const uint8_t> bytes);

}  // namespace tarnel
