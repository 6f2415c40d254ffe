#pragma once
// Builders of the small input columns tests write by hand: booleans,
// primitives with or without nulls, and strings.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::test {

// The values as a bit buffer (a vector of bool has no contiguous bools to span).
inline BitBuffer bits_of(const std::vector<bool>& values) {
  std::unique_ptr<bool[]> bits(new bool[values.size()]);
  for (size_t i = 0; i < values.size(); ++i) bits[i] = values[i];
  return BitBuffer::from_bools(std::span<const bool>(bits.get(), values.size()));
}

// A non-nullable boolean array.
inline ArrayRef bools(const std::vector<bool>& values) {
  return BoolArray::from_bit_buffer(bits_of(values)).into_array();
}

// A selection of the rows whose entry is true.
inline Mask mask_of(const std::vector<bool>& keep) { return Mask::from_buffer(bits_of(keep)); }

// A validity from one entry a row (true: valid).
inline Validity validity_of(const std::vector<bool>& valid) { return Validity::from_array(bools(valid)); }

// Rows 1, 4, 7, ... null, the others valid.
inline Validity every_third_null(size_t n) {
  std::vector<bool> valid(n);
  for (size_t i = 0; i < n; ++i) valid[i] = i % 3 != 1;
  return validity_of(valid);
}

template <class T>
PrimitiveArray primitive(const std::vector<T>& values, Validity validity) {
  return PrimitiveArray::from_values(std::span<const T>(values), std::move(validity));
}

template <class T>
PrimitiveArray primitive(const std::vector<T>& values, Nullability n = Nullability::NonNullable) {
  return primitive(values, Validity::from_nullability(n));
}

// Absent entries are null rows, stored as `fill`. The array is nullable when
// any entry is absent or `n` says so.
template <class T>
PrimitiveArray primitive_with_nulls(const std::vector<std::optional<T>>& values, Nullability n = Nullability::Nullable,
                                    T fill = T{}) {
  std::vector<T> stored;
  std::vector<bool> valid;
  bool any_null = false;
  for (const auto& v : values) {
    stored.push_back(v.value_or(fill));
    valid.push_back(v.has_value());
    any_null |= !v.has_value();
  }
  const bool nullable = any_null || n == Nullability::Nullable;
  return primitive(stored, nullable ? validity_of(valid) : Validity::non_nullable());
}

// The builders above as array references, for the many places that want one.
template <class T>
ArrayRef prim(const std::vector<T>& values, Validity validity) {
  return primitive(values, std::move(validity)).into_array();
}

template <class T>
ArrayRef prim(const std::vector<T>& values, Nullability n = Nullability::NonNullable) {
  return primitive(values, n).into_array();
}

// Nullable; absent entries are null rows, stored as `fill`.
template <class T>
ArrayRef nullable(const std::vector<std::optional<T>>& values, T fill = T{}) {
  return primitive_with_nulls(values, Nullability::Nullable, fill).into_array();
}

using StringRows = std::vector<std::optional<std::string>>;

// A string (or binary, by `dtype`) view array; absent entries are null rows.
inline ArrayRef strings(const StringRows& values, DType dtype = DType::utf8(Nullability::Nullable)) {
  std::vector<std::optional<std::string_view>> views;
  for (const auto& v : values) views.push_back(v ? std::optional<std::string_view>(*v) : std::nullopt);
  return VarBinViewArray::from_values(views, std::move(dtype)).into_array();
}

}  // namespace tarnel::test
