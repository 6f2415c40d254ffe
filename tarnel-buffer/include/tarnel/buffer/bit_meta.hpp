#pragma once
// `BitBufferMeta`: the offset and length of a bit buffer whose bytes are held
// elsewhere.

#include <cstdint>

namespace tarnel {

struct BitBufferMeta {
  // Stops unless offset < 8.
  BitBufferMeta(uint64_t offset, uint64_t len);

  uint64_t offset;
  uint64_t len;

  bool operator==(const BitBufferMeta&) const = default;
};

}  // namespace tarnel
