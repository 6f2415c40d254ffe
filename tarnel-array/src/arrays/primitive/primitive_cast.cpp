// The primitive cast: validity first, then a reinterpretation of the buffer
// for equal widths of integers, else the pair kernel.
#include "tarnel/array/arrays/primitive/primitive_cast.hpp"

#include <fmt/format.h>

#include "primitive_cast_pair.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

namespace primitive_cast {

bool proven_nan_free(const ArrayRef& array) {
  const std::optional<StatValue> nans = array.statistics().get(Stat::NaNCount);
  if (!nans || !nans->is_exact() || !nans->value.dtype().is_primitive()) return false;
  const std::optional<PValue> count = nans->value.as_primitive().pvalue();
  if (!count) return false;
  const TarnelResult<uint64_t> n = count->cast<uint64_t>();
  return n.ok() && *n == 0;
}

namespace {

#define TN_CAST_TABLE_ENTRY(F, T) &cast_values<F, T>,
#define TN_CAST_TABLE_ROW(F) {TN_LANE_CAST_TARGETS(TN_CAST_TABLE_ENTRY, F)},
// Rows by source, columns by target, both in type-code order.
constexpr CastValuesFn kPairs[kPTypeCount][kPTypeCount] = {
    TN_CAST_TABLE_ROW(uint8_t) TN_CAST_TABLE_ROW(uint16_t) TN_CAST_TABLE_ROW(uint32_t) TN_CAST_TABLE_ROW(uint64_t)
        TN_CAST_TABLE_ROW(int8_t) TN_CAST_TABLE_ROW(int16_t) TN_CAST_TABLE_ROW(int32_t) TN_CAST_TABLE_ROW(int64_t)
            TN_CAST_TABLE_ROW(f16) TN_CAST_TABLE_ROW(float) TN_CAST_TABLE_ROW(double)};
#undef TN_CAST_TABLE_ROW
#undef TN_CAST_TABLE_ENTRY

bool same_width_ints(PType s, PType t) {
  return ptype_is_int(s) && ptype_is_int(t) && ptype_byte_width(s) == ptype_byte_width(t);
}

// Whether the valid values of `array` keep their numbers read as `to`. The
// extremes come from the cache, else are computed (and cached); an error
// while computing them fails the cast rather than passing it unchecked.
TarnelResult<bool> extremes_fit(const ArrayRef& array, PType to, ExecutionCtx& ctx) {
  const DType probe = DType::primitive(to, Nullability::NonNullable);
  switch (min_max_fit_in(array, probe)) {
    case MinMaxFit::Fits: return true;
    case MinMaxFit::DoesNotFit: return false;
    case MinMaxFit::Unknown: break;
  }
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> extremes, min_max(array, ctx, true));
  if (!extremes) return true;  // no valid value
  return extremes->min.cast(probe).ok() && extremes->max.cast(probe).ok();
}

}  // namespace

}  // namespace primitive_cast

MinMaxFit min_max_fit_in(const ArrayRef& array, const DType& target) {
  const StatsSetRef stats = array.statistics();
  const std::optional<StatValue> min = stats.get(Stat::Min);
  if (!min || !min->is_exact()) return MinMaxFit::Unknown;
  const std::optional<StatValue> max = stats.get(Stat::Max);
  if (!max || !max->is_exact()) return MinMaxFit::Unknown;
  if (!min->value.cast(target).ok() || !max->value.cast(target).ok()) return MinMaxFit::DoesNotFit;
  return MinMaxFit::Fits;
}

TarnelError cast_range_error(PType from, PType to) {
  return TarnelError::compute(
      fmt::format("Cannot cast {} to {} \u2014 value exceeds target range", ptype_name(from), ptype_name(to)));
}

TarnelError cast_reinterpret_range_error(PType from, PType to) {
  return TarnelError::compute(
      fmt::format("Cannot cast {} to {} \u2014 values exceed target range", ptype_name(from), ptype_name(to)));
}

TarnelResult<ArrayRef> cast_values(const ArrayRef& array, PType target, Validity validity, ExecutionCtx& ctx) {
  const PType source = array.data<Primitive>().ptype;
  return primitive_cast::kPairs[ptype_code(source)][ptype_code(target)](array, std::move(validity), ctx);
}

TarnelResult<std::optional<ArrayRef>> cast_primitive(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  if (!target.is_primitive()) return std::optional<ArrayRef>{};
  const PType s = array.data<Primitive>().ptype;
  const PType t = target.as_ptype();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
  if (s == t || primitive_cast::same_width_ints(s, t)) {
    if (s != t) {
      TN_ASSIGN_OR_RETURN(bool fits, primitive_cast::extremes_fit(array, t, ctx));
      if (!fits) return cast_reinterpret_range_error(s, t);
    }
    return std::optional<ArrayRef>(
        PrimitiveArray::new_from_buffer_handle(array.data<Primitive>().buffer, t, std::move(cast)).into_array());
  }
  TN_ASSIGN_OR_RETURN(ArrayRef converted, cast_values(array, t, std::move(cast), ctx));
  return std::optional<ArrayRef>(std::move(converted));
}

TarnelResult<std::optional<ArrayRef>> cast_primitive_nullability(const ArrayRef& array, const DType& target) {
  if (!target.is_primitive()) return std::optional<ArrayRef>{};
  const PrimitiveData& data = array.data<Primitive>();
  if (target.as_ptype() != data.ptype) return std::optional<ArrayRef>{};
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                      std::move(validity).reduce_cast_nullability(target.nullability(), array.len()));
  if (!cast) return std::optional<ArrayRef>{};
  return std::optional<ArrayRef>(
      PrimitiveArray::new_from_buffer_handle(data.buffer, data.ptype, std::move(*cast)).into_array());
}

void register_primitive_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), Primitive::id(),
                        registered_execute_parent_kernel<Primitive, CastExecuteAdaptor<EncodingKernel<Primitive, &cast_primitive>>>());
}

}  // namespace tarnel
