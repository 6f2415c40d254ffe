#pragma once
// Shared by the executor loop and the single step: a child executed for its
// parent, and the array the loop was given, go back under the type they
// were asked for. A function may answer with fewer nulls than its type
// admits (a CASE whose nullable branches no row takes is its other branch
// as it is, at any level of a nested type); the parent's type, its
// statistics, its encoding's checks and its kernels, and the caller (a
// builder of the array's type that its canonical form is appended to),
// were made for the type asked for.

#include "tarnel/array/executor/execution.hpp"

namespace tarnel::executor_detail {

// `executed`, cast to `slot` where `slot` differs from its type only by
// admitting more nulls, at any level; as it is otherwise (the parent's
// checks then refuse a type that changed in any other way).
TarnelResult<ArrayRef> in_slot_type(ArrayRef executed, const DType& slot, ExecutionCtx& ctx);

}  // namespace tarnel::executor_detail
