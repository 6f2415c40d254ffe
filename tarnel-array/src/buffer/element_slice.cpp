/*
 * Slices a buffer by element positions, scaled to byte positions.
 */
#include "tarnel/array/buffer/element_slice.hpp"

#include <algorithm>
#include <bit>

namespace tarnel {

BufferHandle slice_elements(const BufferHandle& buffer, uint64_t start, uint64_t end, uint64_t width) {
  const ByteBuffer* host = buffer.as_host();
  if (host == nullptr) return buffer.slice(start * width, end * width);
  const uint64_t first = start * width;
  Alignment kept = host->alignment();
  // A slice starting at byte 24 is only 8-aligned, so an alignment of 64 drops to 8. Byte 0 is
  // skipped: countr_zero would give 64, an undefined shift.
  if (first != 0) kept = std::min(kept, Alignment(uint64_t{1} << std::countr_zero(first)));
  return BufferHandle(host->slice_with_alignment(first, end * width, kept));
}

}  // namespace tarnel
