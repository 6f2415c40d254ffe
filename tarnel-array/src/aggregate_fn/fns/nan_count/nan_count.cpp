// "tarnel.nan_count" and the NaNCount statistic's entry point.
#include <fmt/format.h>

#include "../../stats_util.hpp"
#include "../count/count_state.hpp"
#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

using namespace aggregate_fn_detail;

// Counts the NaN values of float arrays. The hooks add each chunk's NaNs, or a partial count, to
// one running count in the state, and the chunk work is done by nan_count_primitive. nan_count
// first tries the cached exact statistic, then the inputs that cannot hold a NaN, and only then
// runs an accumulator over the array. It stores what it finds, so a later call can stop at the
// first step.
Id NanCountAggregate::id() {
  static constinit IdCell cell{"tarnel.nan_count"};
  return Id::intern_static(cell);
}

std::optional<DType> NanCountAggregate::return_dtype(const Options&, const DType& input) {
  // An empty result means there is no count for this input type; nan_count tests for floats itself
  // before it builds an accumulator.
  if (!input.is_float()) return std::nullopt;
  return count_dtype();
}

TarnelResult<void> NanCountAggregate::merge_partial(State& state, Scalar partial) {
  TN_ASSIGN_OR_RETURN(const uint64_t count, count_value(partial, "nan_count partial should not be null"));
  state.count += count;
  return ok();
}

TarnelResult<void> NanCountAggregate::accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
  return nan_count_primitive(state.count, chunk, ctx);
}

TarnelResult<Scalar> NanCountAggregate::partial_scalar(const State& state) { return count_scalar(state.count); }

TarnelResult<void> nan_count_primitive(uint64_t& count, const Columnar& chunk, ExecutionCtx& ctx) {
  const ArrayRef& array = chunk.array();
  if (chunk.is_constant()) {
    // One value stands for every row, so the chunk counts whole or not at all: 500 rows of NaN add
    // 500.
    if (is_nan_scalar(array.data<Constant>().scalar)) count += array.len();
    return ok();
  }
  std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(array);
  if (!primitive || !array.dtype().is_float()) {
    return TarnelError::other(fmt::format("Unsupported canonical type for nan_count: {}", array.dtype()));
  }
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(primitive->validity(), array.len(), ctx));
  if (valid.all_false()) return ok();
  uint64_t nans = 0;
  match_each_float_ptype(primitive->ptype(), [&]<class T>() {
    const std::span<const T> values = primitive->as_slice<T>().first(array.len());
    auto count_run = [&](std::span<const T> run) {
      for (const T v : run) nans += is_nan_value(v) ? 1 : 0;
    };
    if (valid.all_true()) {
      count_run(values);
    } else {
      // The mask's values are dereferenced unchecked here, so the all-false and all-true cases
      // must be handled first. A run is a start and an end: (3, 7) covers the four values 3 to 6.
      for (const MaskSlice& run : valid.values()->slices()) count_run(values.subspan(run.first, run.second - run.first));
    }
  });
  count += nans;
  return ok();
}

TarnelResult<uint64_t> nan_count(const ArrayRef& array, ExecutionCtx& ctx) {
  if (std::optional<Scalar> cached = exact_stat(array, Stat::NaNCount)) {
    TarnelResult<size_t> count = cached->try_into_usize();
    if (!count.ok()) {
      return TarnelError::other(fmt::format("Failed to convert NaN count stat to usize: {}", count.error().to_string()));
    }
    return uint64_t{*count};
  }
  // Only floats can hold NaN; no rows or no valid row holds none. Neither answer is cached.
  if (!array.dtype().is_float() || array.is_empty()) return uint64_t{0};
  TN_ASSIGN_OR_RETURN(uint64_t valid, array.valid_count(ctx));
  if (valid == 0) return uint64_t{0};
  TN_ASSIGN_OR_RETURN(auto accumulator, try_new_accumulator<NanCountAggregate>({}, array.dtype()));
  TN_TRY(accumulator->accumulate(array, ctx));
  TN_ASSIGN_OR_RETURN(Scalar result, accumulator->finish());
  const uint64_t count = finished_count(result, "nan_count result should not be null");
  // Stored as an exact statistic, which the lookup at the top of this function finds next time.
  store_exact(array, Stat::NaNCount, count_scalar(count));
  return count;
}

}  // namespace tarnel
