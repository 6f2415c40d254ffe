#pragma once
// A session holding the array library and the date-time parts encoding,
// builders of timestamp columns and of part arrays, and readers of results.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/extension/extension.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/dtype/temporal/timestamp.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/ext_scalar.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/datetime-parts/datetime_parts.hpp"
#include "tarnel/datetime-parts/datetime_parts_plugin.hpp"

namespace tarnel::datetime_parts::testing {

inline TarnelSession make_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_datetime_parts_session_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

inline const TarnelSession& session() {
  static const TarnelSession s = make_session();
  return s;
}

using Values = std::vector<std::optional<int64_t>>;

template <class T>
ArrayRef prim(std::vector<T> values, Nullability n = Nullability::NonNullable) {
  return PrimitiveArray::from_values(std::span<const T>(values), Validity::from_nullability(n)).into_array();
}

inline ArrayRef bools(const std::vector<bool>& values) {
  std::unique_ptr<bool[]> bits(new bool[values.size()]);
  for (size_t i = 0; i < values.size(); ++i) bits[i] = values[i];
  return BoolArray::from_bools(std::span<const bool>(bits.get(), values.size()), Validity::non_nullable()).into_array();
}

// A nullable primitive array; absent entries are null (stored as zero).
template <class T>
ArrayRef nullable(const std::vector<std::optional<T>>& values) {
  std::vector<T> stored;
  std::vector<bool> valid;
  for (const auto& v : values) {
    stored.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
  }
  return PrimitiveArray::from_values(std::span<const T>(stored), Validity::from_array(bools(valid))).into_array();
}

inline DType timestamp_type(TimeUnit unit, Nullability n = Nullability::NonNullable,
                            std::shared_ptr<const std::string> tz = nullptr) {
  return Timestamp::dtype(unit, std::move(tz), n);
}

// A canonical timestamp column; nullable when any value is absent or `n` says so.
inline ArrayRef timestamps(const Values& values, TimeUnit unit, Nullability n = Nullability::NonNullable) {
  bool any_null = false;
  for (const auto& v : values) any_null |= !v.has_value();
  const Nullability nullability = any_null ? Nullability::Nullable : n;
  ArrayRef storage = nullability == Nullability::Nullable
                         ? nullable<int64_t>(values)
                         : [&] {
                             std::vector<int64_t> plain;
                             for (const auto& v : values) plain.push_back(*v);
                             return prim<int64_t>(plain);
                           }();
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

inline std::string error_text(const TarnelResult<ArrayRef>& result) {
  return result.ok() ? std::string("ok") : result.error().to_string();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The rows of any integer, boolean or timestamp array, through its canonical form.
inline Values rows_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  ArrayRef canonical = tarnel_expect(Canonical::execute(array, ctx), "decodes").into_array();
  // Timestamps by their stored counts: a scalar of one refuses instants out of range.
  if (canonical.dtype().is_extension()) canonical = ExtensionArray::from_array(canonical)->storage();
  Values out;
  for (uint64_t i = 0; i < canonical.len(); ++i) {
    const Scalar s = tarnel_expect(canonical.scalar_at(i, ctx), "row");
    if (s.is_null()) {
      out.push_back(std::nullopt);
    } else if (s.dtype().is_boolean()) {
      out.push_back(*s.as_bool().value() ? 1 : 0);
    } else {
      out.push_back(tarnel_expect(s.as_primitive().pvalue()->cast<int64_t>(), "an integer"));
    }
  }
  return out;
}

}  // namespace tarnel::datetime_parts::testing
