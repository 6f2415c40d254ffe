#pragma once
// The runs that hold rows of a run-end array's window.

#include <optional>

#include "tarnel/runend/runend.hpp"

namespace tarnel::runend_detail {

// The same rows over only the runs from the first to the last holding a row
// of the window (two searches, lazy slices of both children). Rewrites call
// it without a context: none when the ends are not primitive (searching them
// would execute them).
TarnelResult<std::optional<RunEndArray>> window_runs(const RunEndArray& array);

// The same runs (ends, offset, length) over new values, one per run.
ArrayRef over_runs(const RunEndArray& runs, ArrayRef values);

// The values of exactly the runs that hold a row: outside the window and
// empty runs left out (one walk over the ends).
TarnelResult<ArrayRef> row_values(const RunEndArray& array, ExecutionCtx& ctx);

}  // namespace tarnel::runend_detail
