#pragma once
// Whether a converted filter evaluates on our side at all. DuckDB drops a
// filter it hands the scan from its own plan, so one that our kernels
// cannot evaluate would fail the whole statement; such a filter stays with
// DuckDB instead.

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/session/session.hpp>

namespace tarnel::sql {

// Whether `filter`, over rows of the struct type `table`, is of a boolean
// type and evaluates over canonical values of every column: a row of zeros
// and a row of nulls (of zeros where a column holds none).
bool evaluates_over(const Expression& filter, const DType& table, const TarnelSession& session);

}  // namespace tarnel::sql
