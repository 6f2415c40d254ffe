#pragma once
// Whether a predicate fails wherever its root is null, so that a reader may
// answer it over values stored under nulls (a nullable struct's fields) and
// clear those rows afterwards.

#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

// True where `predicate` is false or null on every row whose root is null,
// and no function in it can fail on a value: evaluated over any value in
// place of the null, then cleared where the root is null, it gives the same
// rows. False where that cannot be shown (IS NULL, OR with a side that
// holds, CASE, coalesce, any function that may fail).
bool rejects_null_root(const Expression& predicate);

}  // namespace tarnel
