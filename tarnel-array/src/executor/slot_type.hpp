#pragma once
// Shared by the executor loop, the single step and the appends through a
// canonical form: an array executed for its parent, or for a builder of its
// type, goes back under the type it was asked for. A function may answer
// with fewer nulls than its type admits (a CASE whose nullable branches no
// row takes is its other branch as it is, at any level of a nested type);
// the parent's type, its statistics, its encoding's checks and the builder
// were made for the type asked for.

#include "tarnel/array/executor/execution.hpp"

namespace tarnel::executor_detail {

// `executed`, cast to `slot` where `slot` differs from its type only by
// admitting more nulls, at any level; as it is otherwise (the parent's
// checks then refuse a type that changed in any other way).
TarnelResult<ArrayRef> in_slot_type(ArrayRef executed, const DType& slot, ExecutionCtx& ctx);

}  // namespace tarnel::executor_detail
