// Casts of null arrays: null rows under any nullable target become a null
// constant, without computing.
#include <fmt/format.h>

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> NullArray::cast(const ArrayRef& array, const DType& target) {
  // Decided by the type alone: a target without nulls is refused even when the array has no rows.
  if (target.nullability() == Nullability::NonNullable) {
    std::string shown;
    target.fmt_display(shown);
    return TarnelError::other(fmt::format("Cannot cast Null to {}", shown));
  }
  // The target is the array's own type, so the same array is returned.
  if (target.is_null()) return std::optional<ArrayRef>(array);
  // One null scalar of the target type stands for all rows; a cast of 5 rows to a nullable integer
  // is that scalar with length 5.
  return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(target), array.len()));
}

namespace {

TarnelResult<std::optional<ArrayRef>> cast_null_kernel(const ArrayRef& array, const DType& target, ExecutionCtx&) {
  return NullArray::cast(array, target);
}

}  // namespace

// Registered for the pair of cast parent and null child, so executing such a cast arrives at
// NullArray::cast.
void register_null_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), Null::id(),
                        registered_execute_parent_kernel<Null, CastExecuteAdaptor<EncodingKernel<Null, &cast_null_kernel>>>());
}

}  // namespace tarnel
