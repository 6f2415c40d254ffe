#pragma once
// Casts of decimal arrays.
//
// The reduce rule answers only a change of nullability that the validity can
// decide without computing, over the same bytes. The kernel serves decimal
// targets (the same buffer when the storage already holds the new precision
// at an unchanged scale, else every value rescaled exactly into the smallest
// storage of the target precision; the first valid value that cannot be
// cast fails the whole cast) and f64 (value x 10^-scale). Any other target
// declines.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/decimal.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrayKernels;
class ExecutionCtx;
class Mask;

TarnelResult<std::optional<ArrayRef>> decimal_cast_reduce(const ArrayRef& array, const DType& target);
TarnelResult<std::optional<ArrayRef>> decimal_cast_execute(const ArrayRef& array, const DType& target,
                                                           ExecutionCtx& ctx);

// The values of `array` (of type `from`) rescaled into `to`, in the smallest
// storage of `to`'s precision, under `validity` (already of the target's
// nullability). `mask` marks the rows whose failure fails the cast; the other
// rows hold their converted value, or 0 when it has none.
TarnelResult<ArrayRef> cast_decimal_values(const ArrayRef& array, DecimalDType from, DecimalDType to,
                                           Validity validity, const Mask& mask);

}  // namespace tarnel
