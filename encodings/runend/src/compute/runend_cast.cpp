// A cast is a cast of the values of the runs that hold rows; the ends stay.
// Values outside the window or of empty runs are no row of the array: left
// out of a cast that can fail, they cannot fail one that is legal for every row.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/encoding_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>

#include "compute/runend_window.hpp"
#include "runend_registration.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend {

TarnelResult<std::optional<ArrayRef>> runend_cast(const ArrayRef& array, const DType& target, ExecutionCtx* ctx) {
  const RunEndArray view = *RunEndArray::from_array(array);
  TN_ASSIGN_OR_RETURN(std::optional<RunEndArray> runs,
                      detail::runs_to_evaluate(view, !cast_never_fails(view.values().dtype(), target), ctx));
  if (!runs) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef cast, runs->values().cast(target));
  return std::optional<ArrayRef>(detail::over_runs(*runs, std::move(cast)));
}

namespace {

TarnelResult<std::optional<ArrayRef>> cast_in_context(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  return runend_cast(array, target, &ctx);
}

}  // namespace

void register_runend_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), RunEnd::id(), registered_execute_parent_kernel<RunEnd, CastExecuteAdaptor<EncodingKernel<RunEnd, &cast_in_context>>>());
}

}  // namespace tarnel::runend
