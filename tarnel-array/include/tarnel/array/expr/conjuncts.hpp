#pragma once
// Splitting a predicate at its top-level Ands, and joining lists of
// predicates back into balanced And/Or trees.

#include <optional>
#include <vector>

#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

// The top-level conjuncts, left to right: a AND (b AND c) and (a AND b) AND c
// both give [a, b, c]; anything else gives itself alone.
std::vector<Expression> extract_conjuncts(const Expression& expr);

// Neighbours joined pairwise, level by level, an odd last entry joined to
// the last pair: [a, b, c] gives (a AND b) AND c, [a, b, c, d] gives
// (a AND b) AND (c AND d). None for an empty list.
std::optional<Expression> and_collect(std::vector<Expression> exprs);
// The same with Or.
std::optional<Expression> or_collect(std::vector<Expression> exprs);

}  // namespace tarnel
