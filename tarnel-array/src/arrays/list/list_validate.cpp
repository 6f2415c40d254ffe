// Whether elements, offsets and a validity may form a list array. Only
// lengths, types and the offsets' statistics are read, so offsets of any
// encoding (device-resident ones included) validate without being decoded,
// as long as their encoding can answer IsSorted and min_max.
#include <limits>

#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

namespace {

// Offsets are read as plain integers, so a nullable integer type is refused as well.
bool is_offsets_type(const DType& dtype) { return dtype.is_int() && !dtype.is_nullable(); }

// O is the offsets' own integer type, picked by validate from their dtype. The type's reach is
// tested apart from the values: 300 elements with uint8_t offsets are refused even if the largest
// offset is 200, because 300 > 255.
template <class O>
TarnelResult<void> check_range(const MinMaxResult& extremes, uint64_t elements_len) {
  const std::optional<O> max = extremes.max.as_primitive().template typed_value<O>();
  const std::optional<O> min = extremes.min.as_primitive().template typed_value<O>();
  if (!max || !min) tarnel_panic(TarnelError::assertion_failed("offsets type must fit offsets values"));
  // Must precede the comparison of the maximum below: once the minimum is known to be
  // non-negative, so is the maximum, and its cast to uint64_t cannot wrap.
  if constexpr (std::is_signed_v<O>) {
    if (*min < 0) {
      return TarnelError::invalid_argument(
          fmt::format("offsets minimum {} outside valid range [0, {}]", *min, *max));
    }
  }
  // The offsets' type must be able to address every element, whatever the offsets hold.
  if (elements_len > static_cast<uint64_t>(std::numeric_limits<O>::max())) {
    return TarnelError::other(fmt::format("Offsets type {} must be able to fit elements length {}",
                                          ptype_name(ptype_of<O>), elements_len));
  }
  // An offset equal to the length is allowed, since the last offset is an exclusive end.
  if (static_cast<uint64_t>(*max) > elements_len) {
    return TarnelError::invalid_argument(
        fmt::format("Max offset {} is beyond the length of the elements array {}", *max, elements_len));
  }
  return ok();
}

}  // namespace

TarnelResult<void> ListArray::validate(const ArrayRef& elements, const ArrayRef& offsets, const Validity& validity,
                                       ExecutionCtx& ctx) {
  if (offsets.is_empty()) {
    return TarnelError::invalid_argument("Offsets must have at least one element, [0] for an empty list");
  }
  if (!is_offsets_type(offsets.dtype())) {
    return TarnelError::invalid_argument(fmt::format("offsets have invalid type {}", offsets.dtype()));
  }
  // Order and extremes together put each row inside the elements. The extremes alone would not do:
  // [0, 5, 2] stays within 5 elements, yet its second row would run from 5 back to 2.
  const std::optional<bool> sorted = offsets.statistics().compute_as_bool(Stat::IsSorted, ctx);
  if (!sorted) return TarnelError::invalid_argument("offsets must report is_sorted statistic");
  if (!*sorted) return TarnelError::invalid_argument("offsets must be sorted");
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> extremes, min_max(offsets, ctx));
  if (!extremes) {
    return TarnelError::invalid_argument(
        fmt::format("offsets array with encoding {} must support min_max compute function", offsets.encoding_id()));
  }
  const uint64_t elements_len = elements.len();
  TN_TRY(match_each_integer_ptype(offsets.dtype().as_ptype(),
                                  [&]<class O>() { return check_range<O>(*extremes, elements_len); }));
  // Each row lies between two neighbouring offsets, so [0, 2, 2, 5] makes three rows, the second
  // empty. The subtraction cannot wrap because empty offsets were refused first.
  const uint64_t rows = offsets.len() - 1;
  if (validity.is_array() && validity.array().len() != rows) {
    return TarnelError::invalid_argument(
        fmt::format("validity with size {} does not match array size {}", validity.array().len(), rows));
  }
  return ok();
}

}  // namespace tarnel
