#pragma once
// A session holding the array library and the zig-zag encoding, builders of
// small arrays and readers of results.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/zigzag/zigzag.hpp"
#include "tarnel/zigzag/zigzag_plugin.hpp"

namespace tarnel::zigzag::testing {

inline TarnelSession make_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_zigzag_session_parts(assembly);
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

// A primitive array; nullable when any value is absent or `n` says so (absent values stored as zero).
template <class T>
PrimitiveArray prim(const std::vector<std::optional<T>>& values, Nullability n = Nullability::NonNullable) {
  std::vector<T> stored;
  std::vector<bool> valid;
  bool any_null = false;
  for (const auto& v : values) {
    stored.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
    any_null |= !v.has_value();
  }
  const Validity validity = any_null ? Validity::from_array(bools(valid)) : Validity::from_nullability(n);
  return PrimitiveArray::from_values(std::span<const T>(stored), validity);
}

template <class T>
ArrayRef encoded(const std::vector<std::optional<T>>& values, Nullability n = Nullability::NonNullable) {
  return tarnel_expect(zigzag_encode(prim<T>(values, n)), "encodes");
}

inline std::string error_text(const TarnelResult<ArrayRef>& result) {
  return result.ok() ? std::string("ok") : result.error().to_string();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The rows of the canonical form (integers widened to i64).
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
    } else {
      out.push_back(tarnel_expect(s.as_primitive().pvalue()->cast<int64_t>(), "an integer"));
    }
  }
  return out;
}

}  // namespace tarnel::zigzag::testing
