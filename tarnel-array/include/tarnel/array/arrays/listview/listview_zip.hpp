#pragma once
// The list-view encoding's zip kernel: the two sides' elements are joined as
// the chunks of one chunked array, if_true's first, and each row keeps the
// offset and size of the side the mask picks (if_false's shifted past
// if_true's elements). No element is copied or executed.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel {

// None when `if_false` is not a list view or the mask (null rows counting as
// false) is uniform. Offsets and sizes of the result are u64; the elements
// take the element type of the zip's result type.
TarnelResult<std::optional<ArrayRef>> listview_zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx& ctx);

}  // namespace tarnel
