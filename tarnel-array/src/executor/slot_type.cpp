#include "slot_type.hpp"

#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"

namespace tarnel::executor_detail {

TarnelResult<ArrayRef> in_slot_type(ArrayRef executed, const DType& slot, ExecutionCtx& ctx) {
  const DType& dtype = executed.dtype();
  if (dtype == slot || !dtype.eq_ignore_nullability(slot) || dtype.least_supertype(slot) != slot) return executed;
  return cast_to(executed, slot, &ctx.session());
}

}  // namespace tarnel::executor_detail
