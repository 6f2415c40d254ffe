#pragma once
// The partial values of the counting aggregates: non-nullable u64 scalars.

#include <string_view>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"

namespace tarnel::aggregate_fn_detail {

inline DType count_dtype() { return DType::primitive(PType::U64, Nullability::NonNullable); }

inline Scalar count_scalar(uint64_t count) { return Scalar::primitive(count, Nullability::NonNullable); }

// The present u64 of a count partial; callers only pass partials of the
// count type, so a null one stops with `null_report`.
inline uint64_t count_value(const Scalar& partial, std::string_view null_report) {
  const std::optional<uint64_t> value = partial.as_primitive().typed_value<uint64_t>();
  if (!value) tarnel_stop(null_report);
  return *value;
}

// A count read back from the finished accumulator (never null).
inline uint64_t finished_count(const Scalar& result, std::string_view null_report) {
  return count_value(result, null_report);
}

}  // namespace tarnel::aggregate_fn_detail
