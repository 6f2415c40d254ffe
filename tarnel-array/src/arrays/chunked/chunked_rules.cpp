// The parent rules of chunked arrays: a function over a chunked array
// becomes a chunked array of per-chunk functions before anything executes,
// so later rewrites and kernels see each chunk's own encoding and nothing is
// concatenated before the function runs. That needs every other argument to
// be a constant, or a chunked array cut at the same rows (the columns of one
// batched read).
#include <algorithm>

#include "chunked_internal.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"

namespace tarnel {

namespace chunked_detail {

namespace {
bool same_cuts(const ArrayRef& argument, const ChunkedArray& chunked) {
  const std::optional<ChunkedArray> other = ChunkedArray::from_array(argument);
  return other && std::ranges::equal(other->chunk_offsets(), chunked.chunk_offsets());
}
}  // namespace

bool arguments_align(const ArrayRef& parent, size_t slot, const ChunkedArray& chunked) {
  const ArraySlots& slots = parent.slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i == slot) continue;
    // A function array fills every argument slot.
    if (!slots[i]) tarnel_stop("ScalarFnArray child slot");
    if (!slots[i].is<Constant>() && !same_cuts(slots[i], chunked)) return false;
  }
  return true;
}

std::vector<ArrayRef> chunk_arguments(std::span<const ArrayRef> arguments, size_t slot, const ChunkedArray& chunked,
                                      size_t c, std::vector<ArrayRef>& constants) {
  const ArrayRef& chunk = chunked.chunk(c);
  constants.resize(arguments.size());
  std::vector<ArrayRef> out;
  out.reserve(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i == slot) {
      out.push_back(chunk);
    } else if (std::optional<ChunkedArray> other = ChunkedArray::from_array(arguments[i])) {
      out.push_back(other->chunk(c));
    } else {
      if (!constants[i] || constants[i].len() != chunk.len()) {
        constants[i] = ConstantArray::make(*as_constant(arguments[i]), chunk.len());
      }
      out.push_back(constants[i]);
    }
  }
  return out;
}

}  // namespace chunked_detail

namespace {

bool other_arguments_constant(const ArrayRef& parent, size_t slot) {
  const ArraySlots& slots = parent.slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i != slot && !slots[i].is<Constant>()) return false;
  }
  return true;
}

TarnelResult<ArrayRef> per_chunk(const ChunkedArray& chunked, const ArrayRef& parent, size_t slot) {
  const ScalarFnArray function = *ScalarFnArray::from_array(parent);
  std::vector<ArrayRef> pieces;
  pieces.reserve(chunked.nchunks());
  if (other_arguments_constant(parent, slot)) {
    for (size_t c = 0; c < chunked.nchunks(); ++c) {
      TN_ASSIGN_OR_RETURN(ArrayRef piece, ScalarFnArray::for_chunk(parent, slot, chunked.chunk(c)));
      pieces.push_back(std::move(piece));
    }
    return ChunkedArray::new_unchecked(std::move(pieces), parent.dtype());
  }
  // Chunked arguments cut at the same rows: each chunk meets its neighbours' chunks.
  const std::vector<ArrayRef> arguments = function.children();
  std::vector<ArrayRef> constants;
  for (size_t c = 0; c < chunked.nchunks(); ++c) {
    TN_ASSIGN_OR_RETURN(ArrayRef piece,
                        ScalarFnArray::try_new(function.scalar_fn(),
                                               chunked_detail::chunk_arguments(arguments, slot, chunked, c, constants)));
    TN_ASSIGN_OR_RETURN(piece, piece.optimized());
    pieces.push_back(std::move(piece));
  }
  return ChunkedArray::new_unchecked(std::move(pieces), parent.dtype());
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> Chunked::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                             size_t slot) {
  const ChunkedArray chunked = *ChunkedArray::from_array(child);
  if (!parent.is<ScalarFn>() || chunked_detail::concatenate_first(chunked) ||
      !chunked_detail::arguments_align(parent, slot, chunked)) {
    return std::optional<ArrayRef>{};
  }
  TN_ASSIGN_OR_RETURN(ArrayRef pushed, per_chunk(chunked, parent, slot));
  return std::optional<ArrayRef>(std::move(pushed));
}

}  // namespace tarnel
