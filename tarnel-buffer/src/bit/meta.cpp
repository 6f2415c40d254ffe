/*
 * Builds a pair of bit offset and length, and stops unless the offset lies within one byte.
 */
#include <fmt/format.h>
#include <tarnel/error/error.hpp>

#include "tarnel/buffer/bit_meta.hpp"

namespace tarnel {

BitBufferMeta::BitBufferMeta(uint64_t offset, uint64_t len) : offset(offset), len(len) {
  if (offset >= 8) [[unlikely]]
    tarnel_stop(fmt::format("BitBufferMeta offset must be < 8, got {}", offset));
}

}  // namespace tarnel
