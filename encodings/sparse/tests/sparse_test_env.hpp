#pragma once
// A session with the array library and the sparse encoding, and small
// builders and readers of arrays for the tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/sparse/sparse.hpp"
#include "tarnel/sparse/sparse_plugin.hpp"

namespace tarnel::sparse_testing {

inline TarnelSession sparse_session() {
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  add_sparse_session_parts(assembly);
  return assembly.build(kDefaultSessionOrder);
}

inline const TarnelSession& session() {
  static const TarnelSession s = sparse_session();
  return s;
}

template <class T>
ArrayRef prim(std::initializer_list<T> values) {
  return PrimitiveArray::from_values<T>(values, Validity::non_nullable()).into_array();
}

// Values with nulls (absent entries), nullable.
template <class T>
ArrayRef nullable(std::initializer_list<std::optional<T>> values) {
  std::vector<T> data;
  std::vector<bool> valid;
  for (const auto& v : values) {
    data.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
  }
  std::unique_ptr<bool[]> flags(new bool[valid.size()]);
  for (size_t i = 0; i < valid.size(); ++i) flags[i] = valid[i];
  const ArrayRef validity =
      BoolArray::from_bools(std::span<const bool>(flags.get(), valid.size()), Validity::non_nullable()).into_array();
  return PrimitiveArray::from_values<T>(std::span<const T>(data), Validity::from_array(validity)).into_array();
}

inline ArrayRef sparse(ArrayRef indices, ArrayRef values, uint64_t len, Scalar fill) {
  return tarnel_expect(SparseArray::try_new(std::move(indices), std::move(values), len, std::move(fill)),
                       "valid sparse array");
}

// Every row as text ("null" for a null row), read through scalar_at.
inline std::vector<std::string> rows_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  std::vector<std::string> out;
  for (uint64_t i = 0; i < array.len(); ++i) out.push_back(tarnel_expect(array.scalar_at(i, ctx), "row").to_string());
  return out;
}

// The rows of the array executed to canonical form.
inline std::vector<std::string> canonical_rows(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  Canonical canonical = tarnel_expect(Canonical::execute(array, ctx), "executes");
  return rows_of(std::move(canonical).into_array());
}

}  // namespace tarnel::sparse_testing
