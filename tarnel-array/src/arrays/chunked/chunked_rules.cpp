// The parent rules of chunked arrays: a function over a chunked array
// becomes a chunked array of per-chunk functions before anything executes,
// so later rewrites and kernels see each chunk's own encoding.
#include "chunked_internal.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"

namespace tarnel {

namespace {

TarnelResult<ArrayRef> per_chunk(const ChunkedArray& chunked, const ArrayRef& parent, size_t slot) {
  std::vector<ArrayRef> pieces;
  pieces.reserve(chunked.nchunks());
  for (size_t i = 0; i < chunked.nchunks(); ++i) {
    TN_ASSIGN_OR_RETURN(ArrayRef piece, ScalarFnArray::for_chunk(parent, slot, chunked.chunk(i)));
    pieces.push_back(std::move(piece));
  }
  return ChunkedArray::new_unchecked(std::move(pieces), parent.dtype());
}

// Every argument but the chunked one is a constant (trivially so for one argument).
bool other_arguments_constant(const ArrayRef& parent, size_t slot) {
  const ArraySlots& slots = parent.slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i == slot) continue;
    // A function array fills every argument slot.
    if (!slots[i]) tarnel_stop("ScalarFnArray child slot");
    if (!slots[i].is<Constant>()) return false;
  }
  return true;
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> Chunked::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                             size_t slot) {
  if (!parent.is<ScalarFn>() || !other_arguments_constant(parent, slot)) return std::optional<ArrayRef>{};
  TN_ASSIGN_OR_RETURN(ArrayRef pushed, per_chunk(*ChunkedArray::from_array(child), parent, slot));
  return std::optional<ArrayRef>(std::move(pushed));
}

}  // namespace tarnel
