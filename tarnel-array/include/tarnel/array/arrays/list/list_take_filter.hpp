#pragma once
// Row selections of offset-based list arrays that rebuild only the offsets and
// the validity: the elements are handed on to the lazy take or filter of the
// elements array. Reached through the take adaptor (a dictionary over a list)
// and the filter adaptor (a filter over a list).

#include <optional>
#include <span>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

class ArrayKernels;
class ListArray;

// Row i is the list at indices[i]; a null index or a null list gives a null,
// empty row. New offsets use the narrowest unsigned type that holds
// elements × indices; element positions the offsets' width. A valid index
// outside the list is an OutOfBounds error, non-integer indices an error
// ("Invalid indices dtype: ...").
TarnelResult<ArrayRef> list_take(const ListArray& list, const ArrayRef& indices, ExecutionCtx& ctx);

// The rows `mask` keeps; none for a uniform mask (the adaptor answers those).
// The offsets restart at 0 in the input's offset type; the elements are the
// input's element range filtered to the kept rows' elements. An all-null
// list gives null, empty rows without reading its offsets.
TarnelResult<std::optional<ArrayRef>> list_filter(const ListArray& list, const Mask& mask, ExecutionCtx& ctx);

// The elements from offsets[0] to offsets[n - 1] that belong to rows the
// mask keeps, as a mask over that element range.
template <class O>
TarnelResult<Mask> list_element_mask(std::span<const O> offsets, const MaskValues& rows);

}  // namespace tarnel
