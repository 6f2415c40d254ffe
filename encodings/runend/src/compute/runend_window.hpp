#pragma once
// The runs that hold rows of a run-end array's window.

#include <optional>
#include <utility>

#include "tarnel/runend/runend.hpp"

namespace tarnel::runend::detail {

// The runs [first, last) holding the stored positions [from, to) (none when
// an empty range sits on an inner run end): two
// searches over the ends. Primitive ends are searched as they are; others are
// read in place through `ctx`, one end per probe. Rewrites call it without a
// context: none then when the ends are not primitive.
TarnelResult<std::optional<std::pair<uint64_t, uint64_t>>> run_range(const RunEndArray& array, uint64_t from,
                                                                     uint64_t to, ExecutionCtx* ctx);

// The same rows over only the runs from the first to the last holding a row
// of the window (two searches, lazy slices of both children); none when
// `run_range` gives none.
TarnelResult<std::optional<RunEndArray>> window_runs(const RunEndArray& array, ExecutionCtx* ctx);

// The same runs (ends, offset, length) over new values, one per run.
ArrayRef over_runs(const RunEndArray& runs, ArrayRef values);

// The values of exactly the runs that hold a row: outside the window and
// empty runs left out (one walk over the ends).
TarnelResult<ArrayRef> row_values(const RunEndArray& array, ExecutionCtx& ctx);

// The same rows over exactly the runs that hold a row (one walk over the
// ends; both children filtered alike when some run holds none). Ends that
// are not primitive are read through `ctx`: none without it.
TarnelResult<std::optional<RunEndArray>> held_runs(const RunEndArray& array, ExecutionCtx* ctx);

// The runs a function of the values is evaluated over: those of
// `window_runs` when the function succeeds on every value, else those of
// `held_runs`, so that a value no row reads cannot fail it.
TarnelResult<std::optional<RunEndArray>> runs_to_evaluate(const RunEndArray& array, bool may_fail, ExecutionCtx* ctx);

}  // namespace tarnel::runend::detail
