#pragma once
// A session holding the array library and the pco encoding, builders of
// small input columns, and readers of results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/pco/pco.hpp"
#include "tarnel/pco/pco_plugin.hpp"

namespace tarnel::pco::testing {

inline TarnelSession pco_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_pco_session_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

inline const TarnelSession& session() {
  static const TarnelSession s = pco_session();
  return s;
}

inline ArrayRef bools(const std::vector<bool>& values) {
  std::unique_ptr<bool[]> bits(new bool[values.size()]);
  for (size_t i = 0; i < values.size(); ++i) bits[i] = values[i];
  return BoolArray::from_bools(std::span<const bool>(bits.get(), values.size()), Validity::non_nullable())
      .into_array();
}

template <class T>
ArrayRef prim(std::vector<T> values, Nullability n = Nullability::NonNullable) {
  return PrimitiveArray::from_values(std::span<const T>(values), Validity::from_nullability(n)).into_array();
}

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

inline ArrayRef compress(const ArrayRef& array, uint64_t per_page = 8192) {
  ExecutionCtx ctx(session());
  return tarnel_expect(PcoArray::from_primitive(array, 8, per_page, ctx), "compresses");
}

using Ints = std::vector<std::optional<int64_t>>;

inline Ints int_rows(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  Ints out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    const Scalar s = tarnel_expect(array.scalar_at(i, ctx), "row");
    if (s.is_null()) {
      out.push_back(std::nullopt);
    } else {
      out.push_back(tarnel_expect(s.as_primitive().pvalue()->cast<int64_t>(), "an integer"));
    }
  }
  return out;
}

inline ArrayRef decoded(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  return tarnel_expect(Canonical::execute(array, ctx), "decodes").into_array();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace tarnel::pco::testing
