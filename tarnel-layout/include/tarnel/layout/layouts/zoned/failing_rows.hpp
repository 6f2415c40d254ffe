#pragma once
// The rows a filter does not keep, as a filter of their own: a zone map that
// proves no row of a zone satisfies it proves every row of the zone passes
// the filter, which is then not evaluated there.

#include <optional>

#include <tarnel/array/expr/expression.hpp>

namespace tarnel {

// An expression true for every row where `filter` is false or null, of
// comparisons (their complements, exact in the total order comparisons use,
// or a null side), betweens, null tests and their And and Or; none for any
// other filter.
std::optional<Expression> failing_rows(const Expression& filter);

}  // namespace tarnel
