#pragma once
// A boolean mask's rows (valid and true) as a lazy array: what a rewrite
// without an execution context folds into a validity.

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

// The rows that are valid and true of a boolean array of either nullability,
// without executing anything: a non-nullable boolean array (null rows false)
// that whoever reads it executes with their own context.
TarnelResult<ArrayRef> lazy_mask_rows(ArrayRef array);

// `validity` with every row hidden where the boolean array `mask` is false
// or null, without executing anything: what a mask folds into the validity
// of an array whose values it leaves alone.
TarnelResult<Validity> validity_masked_by(Validity validity, const ArrayRef& mask);

}  // namespace tarnel
