#pragma once
// Cutting a buffer of fixed-width elements without copying it.

#include <cstdint>

#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel {

// Elements [start, end) of `width` bytes, sharing the buffer. A buffer may
// record a larger alignment than its elements' (one read from a file may):
// the cut keeps what its first byte still has, so a u8 array of a 64-aligned
// buffer can be cut at any row.
BufferHandle slice_elements(const BufferHandle& buffer, uint64_t start, uint64_t end, uint64_t width);

}  // namespace tarnel
