// Take of a null array: the result holds no values, but every index must
// still address a row, so that codes past the end are refused as for any
// other array.
#include <fmt/format.h>

#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"

namespace tarnel {

TarnelResult<ArrayRef> NullArray::take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(indices, ctx));
  return take_primitive(array, values);
}

TarnelResult<ArrayRef> NullArray::take_primitive(const ArrayRef& array, const PrimitiveArray& indices) {
  const uint64_t len = array.len();
  const PType ptype = indices.ptype();
  if (!ptype_is_int(ptype)) tarnel_stop(fmt::format("Unsupported ptype {}", ptype_name(ptype)));
  // The value under a null index is checked like any other; a negative one
  // widens past every length.
  TN_TRY(match_each_integer_ptype(ptype, [&]<class I>() -> TarnelResult<void> {
    for (const I index : indices.as_slice<I>()) {
      const auto row = static_cast<uint64_t>(static_cast<int64_t>(index));
      if (row >= len) return TarnelError::out_of_bounds(row, 0, len);
    }
    return ok();
  }));
  return make(indices.len());
}

}  // namespace tarnel
