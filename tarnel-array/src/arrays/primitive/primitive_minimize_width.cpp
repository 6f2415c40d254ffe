/*
 * Re-encodes an integer array in the narrowest type that holds its smallest and largest value,
 * keeping its validity. The extremes are computed first, a target is chosen from them, and a cast
 * does the conversion; floats and ranges that need 64 bits come back unchanged.
 */
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace {

// The narrowest integer type for [min, max], tried in width order.
std::optional<PType> narrowest(int64_t min, int64_t max) {
  // A negative minimum needs a signed type, and both ends must fit: [-1, 200] fails I8 because 200
  // exceeds 127, and gives I16.
  if (min < 0) {
    if (min >= INT8_MIN && max <= INT8_MAX) return PType::I8;
    if (min >= INT16_MIN && max <= INT16_MAX) return PType::I16;
    if (min >= INT32_MIN && max <= INT32_MAX) return PType::I32;
    return std::nullopt;
  }
  if (max <= UINT8_MAX) return PType::U8;
  if (max <= UINT16_MAX) return PType::U16;
  if (max <= UINT32_MAX) return PType::U32;
  return std::nullopt;
}

}  // namespace

TarnelResult<PrimitiveArray> PrimitiveArray::minimize_width(ExecutionCtx& ctx) const {
  if (ptype_is_float(ptype())) return *this;
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> extremes, min_max(array(), ctx));
  // Without extremes there is no value to preserve, so one zero byte per row is enough.
  if (!extremes) {
    return PrimitiveArray::from_buffer_mut(BufferMut<uint8_t>::zeroed(len()), validity());
  }
  const TarnelResult<int64_t> min = extremes->min.try_into<int64_t>();
  const TarnelResult<int64_t> max = extremes->max.try_into<int64_t>();
  // An unsigned extreme above INT64_MAX does not convert, and nothing narrower could hold it.
  if (!min.ok() || !max.ok()) return *this;
  const std::optional<PType> target = narrowest(*min, *max);
  if (!target) return *this;
  TN_ASSIGN_OR_RETURN(ArrayRef cast, array().cast(DType::primitive(*target, array().dtype().nullability())));
  return to_primitive(std::move(cast), ctx);
}

}  // namespace tarnel
