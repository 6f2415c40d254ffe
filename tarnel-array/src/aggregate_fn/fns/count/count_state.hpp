#pragma once
// The partial values of the counting aggregates: non-nullable u64 scalars.

#include <string_view>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"

namespace tarnel::aggregate_fn_detail {

inline DType count_dtype() { return DType::primitive(PType::U64, Nullability::NonNullable); }

inline Scalar count_scalar(uint64_t count) { return Scalar::primitive(count, Nullability::NonNullable); }

// The present u64 of a count partial. Partials also come from cached
// statistics, which a file may hold in any form: a value that is not a
// primitive, one of another type, or a null (`null_report`) is an error, not
// a stop.
inline TarnelResult<uint64_t> count_value(const Scalar& partial, std::string_view null_report) {
  const std::optional<PrimitiveScalar> primitive = partial.as_primitive_opt();
  if (!primitive) return TarnelError::other("Failed to convert scalar to primitive");
  TN_ASSIGN_OR_RETURN(const std::optional<uint64_t> value, primitive->try_typed_value<uint64_t>());
  if (!value) return TarnelError::other(std::string(null_report));
  return *value;
}

// A count read back from the finished accumulator (never null).
inline uint64_t finished_count(const Scalar& result, std::string_view null_report) {
  return tarnel_expect(count_value(result, null_report), null_report);
}

}  // namespace tarnel::aggregate_fn_detail
