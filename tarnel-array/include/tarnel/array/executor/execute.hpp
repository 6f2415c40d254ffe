#pragma once
// The executor: runs an array's execute steps, and the kernels registered for
// its encodings, until a target form holds.

#include <cstdint>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

// The most iterations one `execute_until` call may take: TARNEL_MAX_ITERATIONS,
// default 4194304, read once per process. An invalid value stops the program
// at the first execution.
uint64_t max_execution_iterations();

// Whether TARNEL_EXPERIMENTAL_PATCHED_ARRAY is exactly "1"; read once per process.
bool use_experimental_patched_array();

// The array needs no execution for value access: a constant or a canonical array.
bool is_columnar(const ArrayRef& array);

// Executes `array` until `done` holds for it (or it is canonical).
TarnelResult<ArrayRef> execute_until(ArrayRef array, DonePredicate done, ExecutionCtx& ctx);

// Executes `array` into one of the canonical forms.
TarnelResult<ArrayRef> execute_until_canonical(ArrayRef array, ExecutionCtx& ctx);

// Executes `array` into a constant or a canonical form.
TarnelResult<ArrayRef> execute_until_columnar(ArrayRef array, ExecutionCtx& ctx);

}  // namespace tarnel
