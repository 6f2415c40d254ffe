// Minimum and maximum, constancy and sortedness of a run-end array, from one
// value per run: the runs that hold rows of the window, never the stored
// runs outside it (a slice keeps them) nor empty ones.
#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/fns/is_sorted.hpp>
#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/canonical/canonical.hpp>

#include "compute/runend_window.hpp"
#include "runend_registration.hpp"

namespace tarnel::runend {

namespace {

using Answer = TarnelResult<std::optional<Scalar>>;

// "RunEndMinMaxKernel"
Answer runend_min_max(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const NumericalAggregateOpts* options = function.options_if<MinMaxAggregate>();
  const std::optional<RunEndArray> view = RunEndArray::from_array(array);
  if (options == nullptr || !view) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(ArrayRef values, detail::row_values(*view, ctx));
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> extremes, min_max(values, ctx, options->skip_nans));
  MinMaxState state{std::nullopt, std::nullopt, array.dtype(), options->skip_nans};
  state.merge(std::move(extremes));
  TN_ASSIGN_OR_RETURN(Scalar partial, state.to_scalar());
  return std::optional<Scalar>(std::move(partial));
}

// "RunEndIsConstantKernel": one distinct value among the runs holding rows.
Answer runend_is_constant(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const std::optional<RunEndArray> view = RunEndArray::from_array(array);
  if (!(function.id() == IsConstantAggregate::id()) || !view) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(ArrayRef values, detail::row_values(*view, ctx));
  TN_ASSIGN_OR_RETURN(bool constant, is_constant(values, ctx));
  TN_ASSIGN_OR_RETURN(Scalar partial, is_constant_partial(array, constant, ctx));
  return std::optional<Scalar>(std::move(partial));
}

// "RunEndIsSortedKernel": sorted runs are sorted rows; strictly sorted rows
// need every run one row long, so the strict form looks at the rows.
Answer runend_is_sorted(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const IsSortedOptions* options = function.options_if<IsSortedAggregate>();
  const std::optional<RunEndArray> view = RunEndArray::from_array(array);
  if (options == nullptr || !view) return std::optional<Scalar>();
  bool sorted = false;
  if (options->strict) {
    TN_ASSIGN_OR_RETURN(Canonical rows, Canonical::execute(array, ctx));
    TN_ASSIGN_OR_RETURN(sorted, is_strict_sorted(std::move(rows).into_array(), ctx));
  } else {
    TN_ASSIGN_OR_RETURN(ArrayRef values, detail::row_values(*view, ctx));
    TN_ASSIGN_OR_RETURN(sorted, is_sorted(values, ctx));
  }
  TN_ASSIGN_OR_RETURN(Scalar partial, is_sorted_partial(array, sorted, options->strict, ctx));
  return std::optional<Scalar>(std::move(partial));
}

constinit const AggregateKernel kRunEndMinMax{"RunEndMinMaxKernel", &runend_min_max};
constinit const AggregateKernel kRunEndIsConstant{"RunEndIsConstantKernel", &runend_is_constant};
constinit const AggregateKernel kRunEndIsSorted{"RunEndIsSortedKernel", &runend_is_sorted};

}  // namespace

void register_runend_aggregates(const EncodingTables& tables) {
  tables.aggregate(RunEnd::id(), MinMaxAggregate::id(), kRunEndMinMax);
  tables.aggregate(RunEnd::id(), IsConstantAggregate::id(), kRunEndIsConstant);
  tables.aggregate(RunEnd::id(), IsSortedAggregate::id(), kRunEndIsSorted);
}

}  // namespace tarnel::runend
