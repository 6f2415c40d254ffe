#pragma once
// A session holding the array library and the date-time parts encoding,
// builders of timestamp columns and of part arrays, and readers of results.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/extension/extension.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/dtype/temporal/timestamp.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/ext_scalar.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/datetime-parts/datetime_parts.hpp"
#include "tarnel/datetime-parts/datetime_parts_plugin.hpp"

namespace tarnel::datetime_parts::testing {

inline const TarnelSession& session() { return test::shared_family_session<add_datetime_parts_session_parts>(); }

using test::bools;
using test::error_text;
using test::has;
using test::nullable;
using test::prim;
using Values = test::IntRows;

inline DType timestamp_type(TimeUnit unit, Nullability n = Nullability::NonNullable,
                            std::shared_ptr<const std::string> tz = nullptr) {
  return Timestamp::dtype(unit, std::move(tz), n);
}

// A canonical timestamp column; nullable when any value is absent or `n` says so.
inline ArrayRef timestamps(const Values& values, TimeUnit unit, Nullability n = Nullability::NonNullable) {
  ArrayRef storage = test::primitive_with_nulls(values, n).into_array();
  const Nullability nullability = storage.dtype().nullability();
  return ExtensionArray::make(timestamp_type(unit, nullability).as_extension(), std::move(storage));
}

inline Scalar timestamp_scalar(int64_t value, TimeUnit unit, Nullability n = Nullability::NonNullable) {
  return Scalar::extension(timestamp_type(unit, n).as_extension(), Scalar::primitive(PValue(value), PType::I64, n));
}

inline ArrayRef encode(const Values& values, TimeUnit unit, Nullability n = Nullability::NonNullable) {
  ExecutionCtx ctx(session());
  return tarnel_expect(datetime_parts_encode(timestamps(values, unit, n), ctx), "encodes");
}

inline ArrayRef parts_array(const DType& dtype, ArrayRef days, ArrayRef seconds, ArrayRef subseconds) {
  return tarnel_expect(DateTimePartsArray::try_new(dtype, std::move(days), std::move(seconds), std::move(subseconds)),
                       "valid parts");
}

// The rows of any integer, boolean or timestamp array, through its canonical form.
inline Values rows_of(const ArrayRef& array) {
  ArrayRef canonical = test::canonical_of(array, session());
  // Timestamps by their stored counts: a scalar of one refuses instants out of range.
  if (canonical.dtype().is_extension()) canonical = ExtensionArray::from_array(canonical)->storage();
  return test::int_rows(canonical, session());
}

}  // namespace tarnel::datetime_parts::testing
