// Parents rewritten onto the runs, in this order: a cast, a function whose
// other arguments are constants, a fill-null; a slice keeps the runs it
// touches. Work that can fail moves onto the values of the runs that hold
// rows only, so a value no row shows can never make a legal rewrite fail.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/error/stop.hpp>

#include "compute/runend_window.hpp"
#include "runend_registration.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend {

namespace {

const std::optional<ArrayRef> kNoRewrite{};

// The function pushed onto the runs by the executor, with its context.
struct RunEndPushDownKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("RunEndPushDownKernel"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t slot, ExecutionCtx& ctx) {
    if (!child.is<RunEnd>() || !parent.is<ScalarFn>()) return kNoRewrite;
    return runend_push_down(child, parent, slot, &ctx);
  }
};

}  // namespace

// A function of the runs' values and constants, evaluated once per run.
TarnelResult<std::optional<ArrayRef>> runend_push_down(const ArrayRef& child, const ArrayRef& parent, size_t slot,
                                                       ExecutionCtx* ctx) {
  const DType& result = parent.dtype();
  if (!result.is_boolean() && !result.is_primitive()) return kNoRewrite;
  const ArraySlots& arguments = parent.slots();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!arguments[i]) tarnel_stop("ScalarFnArray child slot");
    if (i != slot && !arguments[i].is<Constant>()) return kNoRewrite;
  }
  const ScalarFnRef function = ScalarFnArray::from_array(parent)->scalar_fn();
  TN_ASSIGN_OR_RETURN(std::optional<RunEndArray> runs,
                      detail::runs_to_evaluate(*RunEndArray::from_array(child), function.is_fallible(), ctx));
  if (!runs) return kNoRewrite;
  const uint64_t num_runs = runs->num_runs();
  std::vector<ArrayRef> per_run;
  per_run.reserve(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    per_run.push_back(i == slot ? runs->values()
                                : ConstantArray::make(ConstantArray::from_array(arguments[i])->scalar(), num_runs));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef values, ScalarFnArray::try_new(function, std::move(per_run)));
  return std::optional<ArrayRef>(detail::over_runs(*runs, std::move(values)));
}

// Functions over runs that the executor meets with encoded ends: arithmetic
// with a constant (comparisons are answered before, by the compare kernel).
void register_runend_push_down(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), RunEnd::id(), registered_execute_parent_kernel<RunEnd, RunEndPushDownKernel>());
}

TarnelResult<std::optional<ArrayRef>> RunEnd::reduce_parent(const Data&, const ArrayRef& child,
                                                            const ArrayRef& parent, size_t slot) {
  // Not the generic slice rule: a range of no rows keeps the form of the runs
  // it sits in, as the slice kernel gives it.
  if (const SliceData* slice = parent.data_if<Slice>()) {
    TN_ASSERT(slot == 0, "slice parent child index == 0");
    if (slice->start == 0 && slice->end == child.len()) return std::optional<ArrayRef>(child);
    return runend_slice(child, slice->start, slice->end);
  }
  if (!parent.is<ScalarFn>()) return kNoRewrite;
  if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<RunEnd>(child, parent, [](const ArrayRef& array, const DType& target) {
      return runend_cast(array, target);
    });
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> pushed, runend_push_down(child, parent, slot));
  if (pushed) return pushed;
  if (parent.encoding_id() == FillNullFn::id() && slot == 0) return runend_fill_null(child, parent.slots()[1]);
  return kNoRewrite;
}

}  // namespace tarnel::runend
