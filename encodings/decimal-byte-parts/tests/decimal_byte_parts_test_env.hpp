#pragma once
// A session holding the array library and the decimal byte-parts encoding,
// builders of decimal columns and parts, and readers of results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/decimal/decimal.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/decimal_scalar.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts_plugin.hpp"

namespace tarnel::decimal_byte_parts::testing {

inline const TarnelSession& session() { return test::shared_family_session<add_decimal_byte_parts_session_parts>(); }

using test::bools;
using test::error_text;
using test::has;
using Values = test::IntRows;

// A primitive part; nullable when any value is absent or `n` says so (absent values stored as zero).
template <class T>
ArrayRef part(const std::vector<std::optional<T>>& values, Nullability n = Nullability::NonNullable) {
  return test::primitive_with_nulls(values, n).into_array();
}

inline ArrayRef byte_parts(ArrayRef msp, uint8_t precision, int8_t scale) {
  return tarnel_expect(DecimalBytePartsArray::try_new(std::move(msp), precision, scale), "valid byte parts");
}

// A canonical decimal column of i64 storage.
inline ArrayRef decimals(const Values& values, uint8_t precision, int8_t scale) {
  const PrimitiveArray stored = test::primitive_with_nulls(values, Nullability::NonNullable);
  return DecimalArray::new_i64(BufferMut<int64_t>::copy_from(stored.as_slice<int64_t>()).freeze(),
                               DecimalDType(precision, scale), stored.validity());
}

inline Scalar decimal_scalar(DecimalValue value, uint8_t precision, int8_t scale,
                             Nullability n = Nullability::NonNullable) {
  return Scalar::decimal(value, DecimalDType(precision, scale), n);
}

// Each row of a decimal, integer or boolean array, read through scalar access
// of its canonical form (decimals by their unscaled values).
inline Values rows_of(const ArrayRef& array) { return test::int_rows(test::canonical_of(array, session()), session()); }

}  // namespace tarnel::decimal_byte_parts::testing
