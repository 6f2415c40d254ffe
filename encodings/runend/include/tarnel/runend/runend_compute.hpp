#pragma once
// Work on run-end arrays that never expands the runs into rows (only a
// comparison's boolean answer is per row). Kernels answer none where they
// do not apply; the caller then takes its general path.

#include <cstdint>
#include <optional>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/runend/runend.hpp"

namespace tarnel::runend {

// ---- runend_slice.cpp ------------------------------------------------------------------
// Rows [start, end) (a proper, non-empty sub-range): a run-end array over the
// runs they touch, or a constant when one run holds them all and its value
// is at hand. Without a context (rewrites) nothing is executed: none when the
// ends are not primitive. With one (the executor's kernels), ends of any
// encoding are searched in place and the one run's value is read.
TarnelResult<std::optional<ArrayRef>> runend_slice(const ArrayRef& array, uint64_t start, uint64_t end,
                                                   ExecutionCtx* ctx = nullptr);

// ---- runend_take.cpp -------------------------------------------------------------------
// How the runs of take indices are found. All give the same runs; they differ in cost.
enum class RunEndTakeStrategy : uint8_t {
  NoValidIndex,  // every index null: nothing to search
  SortedWalk,    // indices that never decrease, dense against the runs: one walk over both
  PositionMap,   // indices dense against the rows: the run of every row, then one lookup each
  SortedPairs,   // many runs and indices dense against them: the indices sorted, then one walk
  BinarySearch,  // otherwise: one search over the ends per index
};

// The strategy for `valid_count` valid indices (`sorted`: they never decrease).
RunEndTakeStrategy choose_take_strategy(uint64_t valid_count, bool sorted, uint64_t num_runs, uint64_t length);

// The run of every index of `indices` (integers below `length`; `valid` marks
// the ones to search) over primitive `ends` and the window at `offset`: a
// non-nullable u32 array (u64 from 2^32 runs on). A valid index at or past
// the length is out of bounds. `strategy` forces a search (the sorted walk
// only for sorted indices); by default the cheapest is chosen.
TarnelResult<ArrayRef> find_physical_indices(const PrimitiveArray& ends, uint64_t offset, uint64_t length,
                                             const PrimitiveArray& indices, const Mask& valid,
                                             std::optional<RunEndTakeStrategy> strategy = std::nullopt);

// The rows at integer `indices`: the values taken at the runs holding them
// (a null index gives a null row).
TarnelResult<ArrayRef> runend_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx);

// ---- runend_filter.cpp / runend_compare.cpp -----------------------------------------------
// The kept rows (a mask of values keeping some but not all rows): few are
// taken at their runs, many stay runs with recounted ends.
TarnelResult<ArrayRef> runend_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx);
// `array op other` for a constant `other`, the run-end array on the left:
// one comparison per run, expanded to a boolean row each. None otherwise.
TarnelResult<std::optional<ArrayRef>> runend_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                     ExecutionCtx& ctx);

// ---- runend_cast.cpp / runend_fill_null.cpp ---------------------------------------------
// The array cast to `target` as runs: the values of the runs holding rows cast, the ends kept.
// Like the fill-null below, the runs holding rows are found as `runend_slice`
// finds them: without a context, none when the ends are not primitive.
TarnelResult<std::optional<ArrayRef>> runend_cast(const ArrayRef& array, const DType& target,
                                                  ExecutionCtx* ctx = nullptr);
// Nulls replaced by the constant `fill_value`, the runs kept; none when it is not a constant.
TarnelResult<std::optional<ArrayRef>> runend_fill_null(const ArrayRef& array, const ArrayRef& fill_value,
                                                       ExecutionCtx* ctx = nullptr);
// A scalar function of the runs' values (the run-end array in `slot`) and
// constants (every other argument), evaluated once per run; none otherwise.
TarnelResult<std::optional<ArrayRef>> runend_push_down(const ArrayRef& array, const ArrayRef& parent, size_t slot,
                                                       ExecutionCtx* ctx = nullptr);

}  // namespace tarnel::runend
