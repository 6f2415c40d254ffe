// Extremes of a decimal array: its stored integers compared as signed values
// of their own width; only the two extremes become scalars.
#include "aggregate_fn/stats_util.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

TarnelResult<void> min_max_decimal(MinMaxState& state, const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, DecimalArray::validity(array));
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(validity, array.len(), ctx));
  if (valid.all_false()) return ok();
  const DecimalData& data = array.data<Decimal>();
  return match_each_decimal_type(data.values_type, [&]<class T>() -> TarnelResult<void> {
    const Buffer<T> buffer = DecimalArray::buffer<T>(data);
    const std::span<const T> values = buffer.as_slice().first(std::min<uint64_t>(buffer.len(), array.len()));
    std::optional<T> lo, hi;
    auto take = [&](std::span<const T> run) {
      for (const T& v : run) {
        if (!lo) {
          lo = hi = v;
        } else if (v < *lo) {
          lo = v;
        } else if (*hi < v) {
          hi = v;
        }
      }
    };
    if (valid.all_true()) {
      take(values);
    } else {
      for (const MaskSlice& run : valid.values()->slices()) take(values.subspan(run.first, run.second - run.first));
    }
    if (!lo) return ok();
    // A value outside the declared precision (a damaged file) is an error, and the state keeps its value.
    const DType dtype = DType::decimal(data.decimal_dtype, Nullability::NonNullable);
    TN_ASSIGN_OR_RETURN(Scalar min, Scalar::try_new(dtype, ScalarValue::decimal(DecimalValue(*lo))));
    TN_ASSIGN_OR_RETURN(Scalar max, Scalar::try_new(dtype, ScalarValue::decimal(DecimalValue(*hi))));
    state.merge(MinMaxResult{std::move(min), std::move(max)});
    return ok();
  });
}

}  // namespace tarnel
