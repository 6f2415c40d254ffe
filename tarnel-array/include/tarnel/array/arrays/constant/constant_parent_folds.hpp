#pragma once
// Folds of a constant under a between or take parent, computed on the scalar
// alone (constant_folds.cpp); none where the fold does not apply.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

struct BetweenOptions;

// between(constant `array`, lower, upper) when both bounds are constants; a
// null value gives a null, as it would row by row.
TarnelResult<std::optional<ArrayRef>> constant_between_reduce(const ArrayRef& array, const ArrayRef& lower,
                                                              const ArrayRef& upper, const BetweenOptions& options);

// The constant `values` looked up by `codes`: the value repeated, null where
// a code is null (a masked constant when codes mix nulls and values, whose
// validity is the codes' own, read by whoever executes it).
TarnelResult<std::optional<ArrayRef>> constant_take_reduce(const ArrayRef& values, const ArrayRef& codes);

}  // namespace tarnel
