#pragma once
// A patched primitive array compared with a constant: the inner array is
// compared in its own encoding, then only the patched rows are recomputed
// from the patch values and their bits overwritten. The array is never
// expanded. Floats compare under totalOrder, like the primitive comparison.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_operator.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrayKernels;
class ExecutionCtx;

// None unless the array's type is primitive and `other` a constant; a
// constant of another type fails as the comparison does.
TarnelResult<std::optional<ArrayRef>> patched_compare(const ArrayRef& array, const ArrayRef& other,
                                                      CompareOperator op, ExecutionCtx& ctx);

}  // namespace tarnel
