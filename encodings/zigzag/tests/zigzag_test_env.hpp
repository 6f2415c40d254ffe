#pragma once
// A session holding the array library, the zig-zag encoding and the
// FastLanes ones, builders of small arrays and readers of results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/fastlanes/fastlanes_plugin.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/zigzag/zigzag.hpp"
#include "tarnel/zigzag/zigzag_plugin.hpp"

namespace tarnel::zigzag::testing {

// Zig-zag images are most often bit-packed.
inline void add_zigzag_and_fastlanes_parts(SessionAssembly& assembly) {
  add_zigzag_session_parts(assembly);
  fastlanes::add_fastlanes_session_parts(assembly);
}

inline const TarnelSession& session() { return test::shared_family_session<add_zigzag_and_fastlanes_parts>(); }

using test::bools;
using test::error_text;
using test::has;
using Values = test::IntRows;

// A primitive array; nullable when any value is absent or `n` says so (absent values stored as zero).
template <class T>
PrimitiveArray prim(const std::vector<std::optional<T>>& values, Nullability n = Nullability::NonNullable) {
  return test::primitive_with_nulls(values, n);
}

template <class T>
ArrayRef encoded(const std::vector<std::optional<T>>& values, Nullability n = Nullability::NonNullable) {
  return tarnel_expect(zigzag_encode(prim<T>(values, n)), "encodes");
}

// The rows of the canonical form (integers widened to i64).
inline Values rows_of(const ArrayRef& array) { return test::int_rows(test::canonical_of(array, session()), session()); }

}  // namespace tarnel::zigzag::testing
