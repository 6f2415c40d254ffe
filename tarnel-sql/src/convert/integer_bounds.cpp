/*
 * Does interval arithmetic on integers, from which a caller can tell whether an expression may
 * overflow before converting it. A range starts from a type or a constant, is merged with others
 * by `join`, carried through +, - and * by `arithmetic_bounds`, and held against a result type by
 * `fits`. The ends are inclusive and 128 bits wide, which holds both the lowest int64_t and the
 * highest uint64_t. The arithmetic relies on min <= max in each range it is given.
 */
#include "convert/integer_bounds.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tarnel::sql {
namespace {

template <class T>
IntegerBounds bounds_of() {
  return IntegerBounds{std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
}

}  // namespace

std::optional<PType> integer_ptype(const duckdb::LogicalType& type) {
  switch (type.id()) {
    case duckdb::LogicalTypeId::TINYINT: return PType::I8;
    case duckdb::LogicalTypeId::SMALLINT: return PType::I16;
    case duckdb::LogicalTypeId::INTEGER: return PType::I32;
    case duckdb::LogicalTypeId::BIGINT: return PType::I64;
    case duckdb::LogicalTypeId::UTINYINT: return PType::U8;
    case duckdb::LogicalTypeId::USMALLINT: return PType::U16;
    case duckdb::LogicalTypeId::UINTEGER: return PType::U32;
    case duckdb::LogicalTypeId::UBIGINT: return PType::U64;
    default: return std::nullopt;
  }
}

std::optional<IntegerBounds> type_bounds(const duckdb::LogicalType& type) {
  const std::optional<PType> ptype = integer_ptype(type);
  if (!ptype) return std::nullopt;
  switch (*ptype) {
    case PType::I8: return bounds_of<int8_t>();
    case PType::I16: return bounds_of<int16_t>();
    case PType::I32: return bounds_of<int32_t>();
    case PType::I64: return bounds_of<int64_t>();
    case PType::U8: return bounds_of<uint8_t>();
    case PType::U16: return bounds_of<uint16_t>();
    case PType::U32: return bounds_of<uint32_t>();
    case PType::U64: return bounds_of<uint64_t>();
    default: return std::nullopt;
  }
}

std::optional<IntegerBounds> value_bounds(const duckdb::Value& value) {
  if (value.IsNull() || !integer_ptype(value.type())) return std::nullopt;
  __int128 point = 0;
  // UBIGINT values from 2^63 up do not fit int64_t, so they are read unsigned; the other integer
  // types all fit.
  if (value.type().id() == duckdb::LogicalTypeId::UBIGINT) {
    point = value.GetValue<uint64_t>();
  } else {
    point = value.GetValue<int64_t>();
  }
  return IntegerBounds{point, point};
}

IntegerBounds join(IntegerBounds a, IntegerBounds b) {
  return IntegerBounds{std::min(a.min, b.min), std::max(a.max, b.max)};
}

std::optional<IntegerBounds> arithmetic_bounds(Operator op, IntegerBounds left, IntegerBounds right) {
  // The extremes of + and - lie at the ends of the ranges, those of * at
  // the products of the ends.
  __int128 corners[4];
  switch (op) {
    case Operator::Add:
      if (__builtin_add_overflow(left.min, right.min, &corners[0]) ||
          __builtin_add_overflow(left.max, right.max, &corners[1]))
        return std::nullopt;
      return IntegerBounds{corners[0], corners[1]};
    case Operator::Sub:
      // Opposite ends are paired: [0, 10] - [3, 5] is [0 - 5, 10 - 3], or [-5, 7].
      if (__builtin_sub_overflow(left.min, right.max, &corners[0]) ||
          __builtin_sub_overflow(left.max, right.min, &corners[1]))
        return std::nullopt;
      return IntegerBounds{corners[0], corners[1]};
    case Operator::Mul:
      // Negative factors can swap the ends, so all four products are needed: [-3, 2] * [-5, 4]
      // gives 15, -12, -10 and 8, hence [-12, 15]. Two full UBIGINT ranges multiply to nearly
      // 2^128, past __int128, and give none.
      if (__builtin_mul_overflow(left.min, right.min, &corners[0]) ||
          __builtin_mul_overflow(left.min, right.max, &corners[1]) ||
          __builtin_mul_overflow(left.max, right.min, &corners[2]) ||
          __builtin_mul_overflow(left.max, right.max, &corners[3]))
        return std::nullopt;
      return IntegerBounds{*std::min_element(corners, corners + 4), *std::max_element(corners, corners + 4)};
    default: return std::nullopt;
  }
}

// [0, 255] fits UTINYINT and [0, 256] does not; a type that is not an integer type here fits
// nothing.
bool fits(IntegerBounds bounds, const duckdb::LogicalType& type) {
  const std::optional<IntegerBounds> all = type_bounds(type);
  return all && all->min <= bounds.min && bounds.max <= all->max;
}

}  // namespace tarnel::sql
