#pragma once
// Casts of listview arrays to another list type: the elements wrapped in a lazy
// cast to the target's element type, the validity cast to the target's
// nullability, everything else shared. The reduce form declines when the
// validity cannot be cast without computing; the kernel computes it.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrayKernels;
class ExecutionCtx;

// None for a target that is not a list type.
TarnelResult<std::optional<ArrayRef>> listview_cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx);
TarnelResult<std::optional<ArrayRef>> listview_reduce_cast(const ArrayRef& array, const DType& target);

}  // namespace tarnel
