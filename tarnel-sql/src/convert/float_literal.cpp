/*
 * Checks that a DuckDB constant has exactly the column's float type before reading it raw, then
 * returns it as a nullable scalar of the same width, or none where a plain equality would differ
 * between the engines.
 */
#include "convert/float_literal.hpp"

#include <cmath>

namespace tarnel::sql {

bool is_exact_float(const DType& dtype, const duckdb::LogicalType& type) {
  if (!dtype.is_float()) return false;
  return (dtype.as_ptype() == PType::F32 && type.id() == duckdb::LogicalTypeId::FLOAT) ||
         (dtype.as_ptype() == PType::F64 && type.id() == duckdb::LogicalTypeId::DOUBLE);
}

std::optional<Scalar> float_equality_scalar(const duckdb::Value& value, const DType& dtype,
                                            const duckdb::LogicalType& type) {
  if (value.IsNull() || value.type() != type || !is_exact_float(dtype, type)) return std::nullopt;
  if (type.id() == duckdb::LogicalTypeId::FLOAT) {
    const float number = value.GetValueUnsafe<float>();
    // The comparison with 0.0 also holds for -0.0, so either zero gives none.
    if (std::isnan(number) || number == 0.0F) return std::nullopt;
    return Scalar::primitive(number, Nullability::Nullable);
  }
  const double number = value.GetValueUnsafe<double>();
  if (std::isnan(number) || number == 0.0) return std::nullopt;
  return Scalar::primitive(number, Nullability::Nullable);
}

}  // namespace tarnel::sql
