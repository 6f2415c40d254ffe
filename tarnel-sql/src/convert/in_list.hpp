#pragma once
// Long IN lists, and long ORs of equalities of one value with constants, as
// one set lookup (tarnel-array's is_in.hpp): the scan tests a row with one
// lookup and prunes a zone with one binary search, however long the list.
// Shorter lists stay a balanced OR of equalities, which the encodings'
// comparison kernels answer on compressed data.
//
// DuckDB holds -0.0 equal to 0.0 and every NaN equal to every other; the
// set's equality is totalOrder's. A zero brings both zeros into the set, and
// NaN items become one test for NaN beside it (float_comparison.hpp). A NULL
// item makes a miss null, as it does in DuckDB.

#include <duckdb.hpp>
#include <duckdb/planner/expression/bound_conjunction_expression.hpp>
#include <duckdb/planner/table_filter.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <tarnel/session/session.hpp>

#include "convert/table_filters.hpp"

namespace tarnel::sql {

// The fewest items a list needs to become a set lookup.
inline constexpr size_t kInSetMinItems = 8;

// `values IN (items)` as a set lookup; none for a list shorter than
// kInSetMinItems, values whose type has no set form, or an item that is not
// a constant of that type.
std::optional<Expression> in_set(const FilterColumn& values, std::span<const duckdb::Value* const> items,
                                 const TarnelSession& session);

// The constants (owned by the filter) of a table filter that holds where the
// column equals one of them: an IN filter, or an OR of equalities and IN
// filters; none for any other filter.
std::optional<std::vector<const duckdb::Value*>> equality_constants(const duckdb::TableFilter& filter);

// The value and constants of an OR whose every child is `value = constant`
// (either way round) of one value; none for any other OR.
struct EqualityChain {
  const duckdb::Expression* value;
  std::vector<const duckdb::Value*> constants;
};
std::optional<EqualityChain> equality_chain(const duckdb::BoundConjunctionExpression& expr);

}  // namespace tarnel::sql
