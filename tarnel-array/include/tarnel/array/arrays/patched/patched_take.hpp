#pragma once
// The take kernel of patched arrays over primitive values: the inner array is
// taken at the indices, then the taken rows that carry a patch get the patch
// value. The patched array is never expanded.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

class ArrayKernels;
class PatchedArray;

// None for a non-primitive array or non-integer indices. Patches change
// values, never validity; when two patches name one row the last stored wins.
// Index errors are the inner take's.
TarnelResult<std::optional<ArrayRef>> patched_take(const PatchedArray& array, const ArrayRef& indices,
                                                   ExecutionCtx& ctx);

}  // namespace tarnel
