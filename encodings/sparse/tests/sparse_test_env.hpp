#pragma once
// A session with the array library and the sparse encoding, and small
// builders and readers of arrays for the tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/sparse/sparse.hpp"
#include "tarnel/sparse/sparse_plugin.hpp"

namespace tarnel::sparse_testing {

inline const TarnelSession& session() { return test::shared_family_session<add_sparse_session_parts>(); }

using test::has;
using test::nullable;
using test::prim;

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
inline std::vector<std::string> canonical_rows(const ArrayRef& array) { return rows_of(test::canonical_of(array, session())); }

}  // namespace tarnel::sparse_testing
