// `min_max`: cached statistics first, then the NaN count for floats that keep
// NaN, then the min_max aggregate over the array.
#include "../../stats_util.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"

namespace tarnel {

using aggregate_fn_detail::exact_stat;
using aggregate_fn_detail::exact_stat_u64;

namespace {

TarnelResult<std::optional<MinMaxResult>> run_aggregate(const ArrayRef& array, ExecutionCtx& ctx, bool skip_nans) {
  // A plain primitive array skipping NaN: what the aggregate's accumulator
  // would do with it (one pass of the primitive kernel), without the
  // accumulator and the struct of its result. The write path asks this of
  // every small array it narrows or compresses.
  if (skip_nans) {
    if (const std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(array)) {
      MinMaxState state{std::nullopt, std::nullopt, array.dtype(), true};
      TN_TRY(min_max_primitive(state, *primitive, ctx));
      if (!state.min || !state.max) return std::optional<MinMaxResult>();
      const DType field = array.dtype().as_nonnullable();
      TN_ASSIGN_OR_RETURN(Scalar lo, state.min->cast(field));
      TN_ASSIGN_OR_RETURN(Scalar hi, state.max->cast(field));
      return std::optional<MinMaxResult>(MinMaxResult{std::move(lo), std::move(hi)});
    }
  }
  TN_ASSIGN_OR_RETURN(auto accumulator,
                      try_new_accumulator<MinMaxAggregate>(NumericalAggregateOpts{skip_nans}, array.dtype()));
  TN_TRY(accumulator->accumulate(array, ctx));
  TN_ASSIGN_OR_RETURN(Scalar result, accumulator->finish());
  return MinMaxResult::from_scalar(result);
}

// Nothing to order: no rows, or no valid row.
TarnelResult<bool> nothing_to_order(const ArrayRef& array, ExecutionCtx& ctx) {
  if (array.is_empty()) return true;
  TN_ASSIGN_OR_RETURN(uint64_t valid, array.valid_count(ctx));
  return valid == 0;
}

}  // namespace

TarnelResult<std::optional<MinMaxResult>> min_max(const ArrayRef& array, ExecutionCtx& ctx, bool skip_nans) {
  // NaN-aware answers depend on the caller's choice and are never cached.
  if (!skip_nans && array.dtype().is_float()) {
    TN_ASSIGN_OR_RETURN(std::optional<uint64_t> nan_count, exact_stat_u64(array, Stat::NaNCount));
    if (nan_count && *nan_count > 0) {
      Scalar nan = nan_scalar(array.dtype());
      return std::optional<MinMaxResult>(MinMaxResult{nan, nan});
    }
    if (!nan_count) {
      TN_ASSIGN_OR_RETURN(bool empty, nothing_to_order(array, ctx));
      if (empty) return std::optional<MinMaxResult>();
      return run_aggregate(array, ctx, false);
    }
  }

  std::optional<Scalar> min = exact_stat(array, Stat::Min);
  std::optional<Scalar> max = exact_stat(array, Stat::Max);
  if (min && max) {
    const DType target = array.dtype().as_nonnullable();
    TN_ASSIGN_OR_RETURN(Scalar lo, min->cast(target));
    TN_ASSIGN_OR_RETURN(Scalar hi, max->cast(target));
    return std::optional<MinMaxResult>(MinMaxResult{std::move(lo), std::move(hi)});
  }

  TN_ASSIGN_OR_RETURN(bool empty, nothing_to_order(array, ctx));
  if (empty) return std::optional<MinMaxResult>();
  switch (array.dtype().kind()) {
    case DTypeKind::Bool:
    case DTypeKind::Primitive:
    case DTypeKind::Decimal:
    case DTypeKind::Utf8:
    case DTypeKind::Binary:
    case DTypeKind::Extension:
      break;
    default:
      return std::optional<MinMaxResult>();
  }

  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> result, run_aggregate(array, ctx, true));
  if (result) {
    if (!result->min.is_null()) aggregate_fn_detail::store_exact(array, Stat::Min, result->min);
    if (!result->max.is_null()) aggregate_fn_detail::store_exact(array, Stat::Max, result->max);
  }
  return result;
}

}  // namespace tarnel
