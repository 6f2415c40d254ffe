#pragma once
// A session holding the array library and the FastLanes encodings, builders
// of small columns, and readers of results.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/fastlanes/fastlanes_plugin.hpp"

namespace tarnel::fastlanes::testing_env {

inline TarnelSession fastlanes_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_fastlanes_session_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

inline const TarnelSession& session() {
  static const TarnelSession s = fastlanes_session();
  return s;
}

template <class T>
PrimitiveArray prim(std::vector<T> values, Nullability n = Nullability::NonNullable) {
  return PrimitiveArray::from_values(std::span<const T>(values), Validity::from_nullability(n));
}

inline ArrayRef bools(const std::vector<bool>& values) {
  std::unique_ptr<bool[]> bits(new bool[values.size()]);
  for (size_t i = 0; i < values.size(); ++i) bits[i] = values[i];
  return BoolArray::from_bools(std::span<const bool>(bits.get(), values.size()), Validity::non_nullable()).into_array();
}

// A nullable primitive array; absent entries are null (stored as `fill`).
template <class T>
PrimitiveArray nullable(const std::vector<std::optional<T>>& values, T fill = T{}) {
  std::vector<T> stored;
  std::vector<bool> valid;
  for (const auto& v : values) {
    stored.push_back(v.value_or(fill));
    valid.push_back(v.has_value());
  }
  return PrimitiveArray::from_values(std::span<const T>(stored), Validity::from_array(bools(valid)));
}

inline std::string error_text(const TarnelResult<ArrayRef>& result) {
  return result.ok() ? std::string("ok") : result.error().to_string();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using Rows = std::vector<std::optional<int64_t>>;

// Each row through scalar access (none for a null row); u64 values above
// i64's range keep their bits.
inline Rows rows_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  Rows out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    const Scalar s = tarnel_expect(array.scalar_at(i, ctx), "row");
    if (s.is_null()) {
      out.push_back(std::nullopt);
    } else if (s.dtype().is_boolean()) {
      out.push_back(*s.as_bool().value() ? 1 : 0);
    } else {
      const PValue v = *s.as_primitive().pvalue();
      out.push_back(v.ptype() == PType::U64 ? static_cast<int64_t>(v.get<uint64_t>())
                                            : tarnel_expect(v.cast<int64_t>(), "an integer"));
    }
  }
  return out;
}

// The rows of the canonical form, read from its values and validity.
inline Rows decoded_rows(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  return rows_of(tarnel_expect(Canonical::execute(array, ctx), "decodes").into_array());
}

}  // namespace tarnel::fastlanes::testing_env
