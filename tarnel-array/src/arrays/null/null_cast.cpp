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

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;

Rewrite cast_null(const ArrayRef& array, const DType& target) {
  if (target.nullability() == Nullability::NonNullable) {
    std::string shown;
    target.fmt_display(shown);
    return TarnelError::other(fmt::format("Cannot cast Null to {}", shown));
  }
  if (target.is_null()) return std::optional<ArrayRef>(array);
  return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(target), array.len()));
}

Rewrite cast_null_kernel(const ArrayRef& array, const DType& target, ExecutionCtx&) { return cast_null(array, target); }

Rewrite reduce_null(const ArrayRef& child, const ArrayRef& parent, size_t) {
  return reduce_cast_parent<Null>(child, parent, &cast_null);
}

constinit const ReduceParentKernel kNullCastReduce{"NullCastReduce", &reduce_null};

}  // namespace

void register_null_cast(const EncodingTables& tables) {
  tables.reduce_parent(CastFn::id(), Null::id(), kNullCastReduce);
  tables.execute_parent(CastFn::id(), Null::id(),
                        registered_execute_parent_kernel<Null, CastExecuteAdaptor<EncodingKernel<Null, &cast_null_kernel>>>());
}

}  // namespace tarnel
