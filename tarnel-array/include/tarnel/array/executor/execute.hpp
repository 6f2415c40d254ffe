#pragma once
// The executor: runs an array's execute steps, and the kernels registered for
// its encodings, until a target form holds.

#include <cstdint>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/executor/settings.hpp"

namespace tarnel {

// The array needs no execution for value access: a constant or a canonical array.
bool is_columnar(const ArrayRef& array);

// Executes `array` until `done` holds for it (or it is canonical).
TarnelResult<ArrayRef> execute_until(ArrayRef array, DonePredicate done, ExecutionCtx& ctx);

// Executes `array` into one of the canonical forms.
TarnelResult<ArrayRef> execute_until_canonical(ArrayRef array, ExecutionCtx& ctx);

// Executes `array` into a constant or a canonical form.
TarnelResult<ArrayRef> execute_until_columnar(ArrayRef array, ExecutionCtx& ctx);

}  // namespace tarnel
