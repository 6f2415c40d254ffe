#pragma once
// `GroupedAccumulator`: one aggregate function computed once per list of a
// List or FixedSizeList array. Each `accumulate_groups` call appends one array
// of per-list partial values; `flush` hands them out as one chunked array of
// the partial type, `finish` as the final values.
//
// Owned by one caller and used by one thread at a time.

#include <memory>
#include <vector>

#include "tarnel/array/aggregate_fn/aggregate_fn.hpp"
#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class ExecutionCtx;
class ListGroups;

class GroupedAccumulator {
 public:
  // The creation error when the function does not accept the element type.
  static TarnelResult<GroupedAccumulatorRef> try_new(const AggregateFnRef& aggregate_fn, const DType& element);

  virtual ~GroupedAccumulator() = default;
  GroupedAccumulator(const GroupedAccumulator&) = delete;
  GroupedAccumulator& operator=(const GroupedAccumulator&) = delete;

  const AggregateFnRef& aggregate_fn() const { return aggregate_fn_; }
  // The element type: the type of the values inside the lists.
  const DType& dtype() const { return dtype_; }
  const DType& return_dtype() const { return return_dtype_; }
  const DType& partial_dtype() const { return partial_dtype_; }

  // Appends one value per list of `groups`, or fails and appends nothing.
  TarnelResult<void> accumulate_groups(const ArrayRef& groups, ExecutionCtx& ctx);
  // The partial values since the last flush, as a chunked array of the partial type.
  TarnelResult<ArrayRef> flush();
  // The final values since the last flush: the partial values, finished one
  // by one where the partial type is not the return type (read with `ctx`).
  TarnelResult<ArrayRef> finish(ExecutionCtx& ctx);

  // The body of `accumulate_groups` over canonical list groups.
  TarnelResult<void> accumulate_list_groups(const ListGroups& groups, ExecutionCtx& ctx);
  // Appends an array of per-list partial values; it must be of the partial type exactly.
  TarnelResult<void> push_partial_result(ArrayRef array);

 protected:
  GroupedAccumulator(AggregateFnRef aggregate_fn, DType dtype, DType return_dtype, DType partial_dtype)
      : aggregate_fn_(std::move(aggregate_fn)),
        dtype_(std::move(dtype)),
        return_dtype_(std::move(return_dtype)),
        partial_dtype_(std::move(partial_dtype)) {}

 private:
  TarnelResult<ArrayRef> finish_partials(const ArrayRef& partials, ExecutionCtx& ctx) const;

  AggregateFnRef aggregate_fn_;
  DType dtype_;
  DType return_dtype_;
  DType partial_dtype_;
  std::vector<ArrayRef> partials_;
};

}  // namespace tarnel
