#pragma once
// Shared by the executor loop and the single step: a child executed for its
// parent goes back under the type of the slot it came from. A function may
// answer with fewer nulls than its type admits (a CASE whose nullable
// branches no row takes is its other branch as it is); the parent's type,
// its statistics and its encoding's checks were made for the slot's type.

#include "tarnel/array/executor/execution.hpp"

namespace tarnel::executor_detail {

// `executed`, cast to `slot` where `slot` differs from its type only by
// admitting more nulls; as it is otherwise (the parent's checks then
// refuse a type that changed in any other way).
TarnelResult<ArrayRef> in_slot_type(ArrayRef executed, const DType& slot, ExecutionCtx& ctx);

}  // namespace tarnel::executor_detail
