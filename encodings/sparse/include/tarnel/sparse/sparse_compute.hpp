#pragma once
// Functions of one value applied to a sparse array without expanding it:
// once to the fill value and once to the patch values, keeping the
// positions. Each answers none when it does not handle the case.

#include <optional>

#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>

#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

// Against a constant `other` only.
TarnelResult<std::optional<ArrayRef>> sparse_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                     ExecutionCtx& ctx);
// Between constant bounds only.
TarnelResult<std::optional<ArrayRef>> sparse_between(const ArrayRef& array, const ArrayRef& lower,
                                                     const ArrayRef& upper, const BetweenOptions& options,
                                                     ExecutionCtx& ctx);
// A null fill takes `fill`; a valid one stays (in the type of `fill`).
TarnelResult<ArrayRef> sparse_fill_null(const ArrayRef& array, const Scalar& fill);
// With every row patched the fill value is never read: it becomes the
// target's default, so a cast to a non-nullable type cannot fail on it.
TarnelResult<ArrayRef> sparse_cast(const ArrayRef& array, const DType& target);
TarnelResult<ArrayRef> sparse_not(const ArrayRef& array);

}  // namespace tarnel
