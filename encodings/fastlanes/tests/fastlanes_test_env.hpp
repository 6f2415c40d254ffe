#pragma once
// A session holding the array library and the FastLanes encodings, builders
// of small columns, and readers of results.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/testing/columns.hpp>
#include <tarnel/testing/family_session.hpp>
#include <tarnel/testing/rows.hpp>

#include "tarnel/fastlanes/fastlanes_plugin.hpp"

namespace tarnel::fastlanes::testing_env {

inline const TarnelSession& session() { return test::shared_family_session<add_fastlanes_session_parts>(); }

using test::bools;
using test::error_text;
using test::has;
using Rows = test::IntRows;

template <class T>
PrimitiveArray prim(const std::vector<T>& values, Nullability n = Nullability::NonNullable) {
  return test::primitive(values, n);
}

// A nullable primitive array; absent entries are null (stored as `fill`).
template <class T>
PrimitiveArray nullable(const std::vector<std::optional<T>>& values, T fill = T{}) {
  return test::primitive_with_nulls(values, Nullability::Nullable, fill);
}

// Each row through scalar access (none for a null row); u64 values above
// i64's range keep their bits.
inline Rows rows_of(const ArrayRef& array) { return test::int_rows(array, session()); }

// The rows of the canonical form, read from its values and validity.
inline Rows decoded_rows(const ArrayRef& array) { return rows_of(test::canonical_of(array, session())); }

}  // namespace tarnel::fastlanes::testing_env
