#pragma once
// Casts of extension arrays go through the storage. The same extension type
// with another nullability keeps the wrapper over the storage cast to the new
// storage type; any other target casts the storage itself.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrayKernels;

// The lazy rewrite of a cast of `array` to `target` (not its own type).
TarnelResult<std::optional<ArrayRef>> extension_cast(const ArrayRef& array, const DType& target);
// The same in the reduce phase: none when the storage refuses only a change
// of nullability, which the executor's cast then reports.
TarnelResult<std::optional<ArrayRef>> extension_reduce_cast(const ArrayRef& array, const DType& target);

}  // namespace tarnel
