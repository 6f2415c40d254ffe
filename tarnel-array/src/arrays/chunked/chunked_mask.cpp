// Mask of a chunked array, chunk by chunk.

#include "tarnel/array/arrays/chunked/chunked_mask.hpp"

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"

namespace tarnel {

TarnelResult<ArrayRef> ChunkedArray::mask(const ArrayRef& mask) const {
  const std::span<const uint64_t> offsets = chunk_offsets();
  std::vector<ArrayRef> masked;
  masked.reserve(nchunks());
  for (size_t c = 0; c < nchunks(); ++c) {
    TN_ASSIGN_OR_RETURN(ArrayRef rows, mask.slice(offsets[c], offsets[c + 1]));
    // Left lazy: each chunk's own rules and kernels meet it when it runs.
    TN_ASSIGN_OR_RETURN(ArrayRef piece, ScalarFnArray::try_new_with_len(make_scalar_fn<MaskFn>(),
                                                                        {chunk(c), std::move(rows)}, chunk(c).len()));
    masked.push_back(std::move(piece));
  }
  return ChunkedArray::try_new(std::move(masked), dtype().as_nullable());
}

TarnelResult<std::optional<ArrayRef>> ChunkedMaskKernel::execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                                        size_t child_index, ExecutionCtx&) {
  if (child_index != 0 || !child.is<Chunked>()) return std::optional<ArrayRef>();
  const ScalarFnData* data = parent.data_if<ScalarFn>();
  if (data == nullptr || !data->scalar_fn.is<MaskFn>()) return std::optional<ArrayRef>();
  const std::optional<ArrayRef> mask = parent.nth_child(1);
  if (!mask || !*mask) return TarnelError::other("Mask expression must have 2 children");
  TN_ASSIGN_OR_RETURN(ArrayRef masked, ChunkedArray::from_array(child)->mask(*mask));
  return std::optional<ArrayRef>(std::move(masked));
}

}  // namespace tarnel
