#pragma once
// The metadata of encodings and layouts that have none: zero bytes.

#include <cstdint>
#include <span>

#include "tarnel/error/error.hpp"

namespace tarnel {

struct EmptyMetadata {
  // Any byte fails: a writer of this encoding never writes metadata.
  static TarnelResult<EmptyMetadata> deserialize(std::span<const uint8_t> metadata) {
    if (!metadata.empty()) return TarnelError::other("EmptyMetadata should not have metadata bytes");
    return EmptyMetadata{};
  }
};

}  // namespace tarnel
