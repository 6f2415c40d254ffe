#pragma once
// The executor loop: runs an array's execute steps until a target holds.

#include <cstdint>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

// The most iterations one call may take (TARNEL_MAX_ITERATIONS, default 4194304; read once).
uint64_t max_execution_iterations();

// Executes `array` until `done` holds for it.
TarnelResult<ArrayRef> execute_until(ArrayRef array, DonePredicate done, ExecutionCtx& ctx);

// Executes `array` into one of the canonical forms.
TarnelResult<ArrayRef> execute_until_canonical(ArrayRef array, ExecutionCtx& ctx);

}  // namespace tarnel
