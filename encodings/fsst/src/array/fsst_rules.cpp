// Parents answered without execution: slices keep codes, lengths and table;
// casts that change only the nullability rebuild the codes' validity.
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>

#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

TarnelResult<std::optional<ArrayRef>> FSST::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                          size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &fsst_slice);
  if (parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id()) {
    return reduce_cast_parent<FSST>(child, parent, &fsst_cast_reduce);
  }
  return std::optional<ArrayRef>();
}

}  // namespace tarnel::fsst
