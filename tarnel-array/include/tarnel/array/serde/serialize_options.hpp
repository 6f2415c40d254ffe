#pragma once
// How an array message is placed in the bytes around it.

#include <cstdint>

namespace tarnel {

struct SerializeOptions {
  // The position of the message's first byte past a boundary aligned to the
  // message alignment (0 when the message starts a segment).
  uint64_t offset = 0;
  // Insert zero bytes so that every buffer starts at its alignment and the
  // flatbuffer at a multiple of 8.
  bool include_padding = true;
};

}  // namespace tarnel
