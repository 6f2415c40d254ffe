#pragma once
// A session holding the array library and the decimal byte-parts encoding,
// builders of decimal columns and parts, and readers of results.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/decimal/decimal.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/decimal_scalar.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts_plugin.hpp"

namespace tarnel::decimal_byte_parts::testing {

inline TarnelSession make_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_decimal_byte_parts_session_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

inline const TarnelSession& session() {
  static const TarnelSession s = make_session();
  return s;
}

using Values = std::vector<std::optional<int64_t>>;

inline ArrayRef bools(const std::vector<bool>& values) {
  std::unique_ptr<bool[]> bits(new bool[values.size()]);
  for (size_t i = 0; i < values.size(); ++i) bits[i] = values[i];
  return BoolArray::from_bools(std::span<const bool>(bits.get(), values.size()), Validity::non_nullable()).into_array();
}

// A primitive part; nullable when any value is absent or `n` says so (absent values stored as zero).
template <class T>
ArrayRef part(const std::vector<std::optional<T>>& values, Nullability n = Nullability::NonNullable) {
  std::vector<T> stored;
  std::vector<bool> valid;
  bool any_null = false;
  for (const auto& v : values) {
    stored.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
    any_null |= !v.has_value();
  }
  const Validity validity = any_null ? Validity::from_array(bools(valid)) : Validity::from_nullability(n);
  return PrimitiveArray::from_values(std::span<const T>(stored), validity).into_array();
}

inline ArrayRef byte_parts(ArrayRef msp, uint8_t precision, int8_t scale) {
  return tarnel_expect(DecimalBytePartsArray::try_new(std::move(msp), precision, scale), "valid byte parts");
}

// A canonical decimal column of i64 storage.
inline ArrayRef decimals(const Values& values, uint8_t precision, int8_t scale) {
  bool any_null = false;
  std::vector<int64_t> stored;
  std::vector<bool> valid;
  for (const auto& v : values) {
    stored.push_back(v.value_or(0));
    valid.push_back(v.has_value());
    any_null |= !v.has_value();
  }
  const Validity validity = any_null ? Validity::from_array(bools(valid)) : Validity::non_nullable();
  return DecimalArray::new_i64(BufferMut<int64_t>::copy_from(std::span<const int64_t>(stored)).freeze(),
                               DecimalDType(precision, scale), validity);
}

inline Scalar decimal_scalar(DecimalValue value, uint8_t precision, int8_t scale,
                             Nullability n = Nullability::NonNullable) {
  return Scalar::decimal(value, DecimalDType(precision, scale), n);
}

inline std::string error_text(const TarnelResult<ArrayRef>& result) {
  return result.ok() ? std::string("ok") : result.error().to_string();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each row of a decimal, integer or boolean array, read through scalar access
// of its canonical form (decimals by their unscaled values).
inline Values rows_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  const ArrayRef canonical = tarnel_expect(Canonical::execute(array, ctx), "decodes").into_array();
  Values out;
  for (uint64_t i = 0; i < canonical.len(); ++i) {
    const Scalar s = tarnel_expect(canonical.scalar_at(i, ctx), "row");
    if (s.is_null()) {
      out.push_back(std::nullopt);
    } else if (s.dtype().is_boolean()) {
      out.push_back(*s.as_bool().value() ? 1 : 0);
    } else if (s.dtype().is_decimal()) {
      out.push_back(*s.as_decimal().value()->to_i256().to_i64());
    } else {
      out.push_back(tarnel_expect(s.as_primitive().pvalue()->cast<int64_t>(), "an integer"));
    }
  }
  return out;
}

}  // namespace tarnel::decimal_byte_parts::testing
