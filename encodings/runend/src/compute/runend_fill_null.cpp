// Fill-null with a constant fills the values of the runs; the runs stay,
// whatever the type.
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/encoding_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null_adaptor.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/error/stop.hpp>

#include "compute/runend_window.hpp"
#include "runend_registration.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend {

namespace {

// Replaces nulls by filling one value per run and putting the result back over the same runs. Both
// entries end in fill_runs: the registered kernel arrives with a scalar and a context, while
// runend_fill_null first extracts the scalar from an array, lets the precondition answer early,
// and may pass a null context.
TarnelResult<std::optional<ArrayRef>> fill_runs(const ArrayRef& array, const Scalar& fill, ExecutionCtx* ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<RunEndArray> runs,
                      detail::window_runs(*RunEndArray::from_array(array), ctx));
  if (!runs) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef filled, fill_null_array(runs->values(), fill));
  // The filled values pair with the ends of `runs`, not of the input array, because they were
  // computed from the values of `runs`.
  return std::optional<ArrayRef>(detail::over_runs(*runs, std::move(filled)));
}

TarnelResult<std::optional<ArrayRef>> fill_in_context(const ArrayRef& array, const Scalar& fill, ExecutionCtx& ctx) {
  return fill_runs(array, fill, &ctx);
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> runend_fill_null(const ArrayRef& array, const ArrayRef& fill_value,
                                                       ExecutionCtx* ctx) {
  // A missing child is a broken precondition, so it stops the program instead of returning an
  // error.
  if (!fill_value) tarnel_stop("ScalarFnArray child slot");
  const std::optional<Scalar> fill = as_constant(fill_value);
  // Only a constant can stand for all rows of a run; any other fill is declined.
  if (!fill) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, fill_null_precondition(array, *fill));
  if (early) return early;
  return fill_runs(array, *fill, ctx);
}

void register_runend_fill_null(const EncodingTables& tables) {
  tables.execute_parent(FillNullFn::id(), RunEnd::id(), registered_execute_parent_kernel<RunEnd, FillNullExecuteAdaptor<EncodingKernel<RunEnd, &fill_in_context>>>());
}

}  // namespace tarnel::runend
