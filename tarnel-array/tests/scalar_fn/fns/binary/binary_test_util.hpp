/*
 * Builds and reads back small columns so that a test can write its rows as optionals, with none
 * standing for null. column passes its mask of present rows to bool_column to get the validity of
 * a primitive array; that mask has no nulls itself, so the nesting ends there. bools_of goes the
 * other way, one scalar per row.
 */
#pragma once
// Small readers and makers of boolean and primitive columns for the binary function's tests.

#include <memory>
#include <optional>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/bool_scalar.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel::test {

using Bools = std::vector<std::optional<bool>>;

inline Bools bools_of(const ArrayRef& a) {
  Bools out;
  for (uint64_t i = 0; i < a.len(); ++i) {
    Scalar s = a.scalar_at(i, test::LibraryCtx()).value();
    // The null test comes first, so a null scalar's bool is not dereferenced.
    out.push_back(s.is_null() ? std::nullopt : std::optional<bool>(*s.as_bool().value()));
  }
  return out;
}

// A Bool column with nulls where the entry is none (nullable whenever any entry is).
inline ArrayRef bool_column(const Bools& values, bool nullable = false) {
  const size_t n = values.size();
  std::unique_ptr<bool[]> bits(new bool[n]), valid(new bool[n]);
  bool any_null = false;
  for (size_t i = 0; i < n; ++i) {
    bits[i] = values[i].value_or(false);
    valid[i] = values[i].has_value();
    any_null |= !valid[i];
  }
  Validity validity = nullable ? Validity::all_valid() : Validity::non_nullable();
  // A null entry takes precedence over the nullable flag, which by itself gives all_valid.
  if (any_null) {
    validity = Validity::from_array(
        BoolArray::from_bools(std::span<const bool>(valid.get(), n), Validity::non_nullable()).into_array());
  }
  return BoolArray::from_bools(std::span<const bool>(bits.get(), n), std::move(validity)).into_array();
}

// Null rows store T{}: {none, 1} becomes the values {0, 1} with the mask {false, true}. Without
// nulls, or with no rows, the column is non-nullable.
template <class T>
ArrayRef column(std::vector<std::optional<T>> values) {
  std::vector<T> raw;
  bool any_null = false;
  for (const auto& v : values) {
    raw.push_back(v.value_or(T{}));
    any_null |= !v.has_value();
  }
  Validity validity = Validity::non_nullable();
  if (any_null) {
    Bools mask;
    for (const auto& v : values) mask.push_back(v.has_value());
    validity = Validity::from_array(bool_column(mask));
  }
  return PrimitiveArray::from_values<T>(std::span<const T>(raw), std::move(validity)).into_array();
}

inline ArrayRef bool_constant(std::optional<bool> value, uint64_t len, Nullability n = Nullability::NonNullable) {
  if (!value) return ConstantArray::make(Scalar::null(DType::boolean(Nullability::Nullable)), len);
  return ConstantArray::make(Scalar::boolean(*value, n), len);
}

}  // namespace tarnel::test
