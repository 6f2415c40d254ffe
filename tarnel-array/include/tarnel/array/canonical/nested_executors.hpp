#pragma once
// The executors to the canonical forms that have no typed handle here
// (decimal, list view, fixed-size list, variant): the array itself when it
// already has that form, else its canonical form, which must be the one
// asked for ("Cannot unwrap ... from ..." stops the program otherwise).

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class ExecutionCtx;

TarnelResult<ArrayRef> to_decimal(ArrayRef array, ExecutionCtx& ctx);
// A list array executes to its list-view form.
TarnelResult<ArrayRef> to_listview(ArrayRef array, ExecutionCtx& ctx);
TarnelResult<ArrayRef> to_fixed_size_list(ArrayRef array, ExecutionCtx& ctx);
TarnelResult<ArrayRef> to_variant(ArrayRef array, ExecutionCtx& ctx);

}  // namespace tarnel
