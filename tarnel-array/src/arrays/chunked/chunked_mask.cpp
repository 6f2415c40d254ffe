// Mask of a chunked array, chunk by chunk.

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"

namespace tarnel {

TarnelResult<ArrayRef> ChunkedArray::mask(const ArrayRef& mask) const {
  const std::span<const uint64_t> offsets = chunk_offsets();
  std::vector<ArrayRef> masked;
  masked.reserve(nchunks());
  for (size_t c = 0; c < nchunks(); ++c) {
    TN_ASSIGN_OR_RETURN(ArrayRef rows, mask.slice(offsets[c], offsets[c + 1]));
    // Left lazy: each chunk's own rules and kernels meet it when it runs.
    TN_ASSIGN_OR_RETURN(ArrayRef piece, ScalarFnArray::new_mask(chunk(c).len(), {chunk(c), std::move(rows)}));
    masked.push_back(std::move(piece));
  }
  return ChunkedArray::try_new(std::move(masked), dtype().as_nullable());
}

}  // namespace tarnel
