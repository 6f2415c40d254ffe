/*
 * Brings an array to a target dtype with the least work: an equal dtype returns the array itself,
 * a constant casts its one value and keeps its length, and the rest become an optimized lazy cast.
 */
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"

namespace tarnel {

TarnelResult<ArrayRef> cast_to(const ArrayRef& array, const DType& target, const TarnelSession* session) {
  if (array.dtype() == target) return array;
  if (std::optional<Scalar> value = as_constant(array)) {
    TN_ASSIGN_OR_RETURN(Scalar cast, value->cast(target));
    return ConstantArray::make(std::move(cast), array.len());
  }
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, ScalarFnArray::try_new_with_len(make_scalar_fn<CastFn>(target), {array}, array.len()));
  return lazy.optimized(session);
}

}  // namespace tarnel
