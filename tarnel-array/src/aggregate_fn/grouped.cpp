#include "tarnel/array/aggregate_fn/grouped.hpp"

#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"

namespace tarnel {

TarnelResult<GroupedAccumulatorRef> GroupedAccumulator::try_new(const AggregateFnRef& aggregate_fn,
                                                                const DType& element) {
  std::optional<DType> return_dtype = aggregate_fn.return_dtype(element);
  if (!return_dtype) return aggregate_fn_detail::cannot_apply(aggregate_fn.id(), element);
  std::optional<DType> partial_dtype = aggregate_fn.partial_dtype(element);
  if (!partial_dtype) return aggregate_fn_detail::cannot_apply(aggregate_fn.id(), element);
  return GroupedAccumulatorRef(
      new GroupedAccumulator(aggregate_fn, element, std::move(*return_dtype), std::move(*partial_dtype)));
}

TarnelResult<void> GroupedAccumulator::accumulate_groups(const ArrayRef& groups, ExecutionCtx&) {
  const DType& dtype = groups.dtype();
  if (!dtype.is_list() && !dtype.is_fixed_size_list()) {
    return TarnelError::other(fmt::format("Input DType mismatch: expected List or FixedSizeList, got {}", dtype));
  }
  if (dtype.element_type() != dtype_) {
    return TarnelError::other(
        fmt::format("Input DType mismatch: expected {}, got {}", dtype_, dtype.element_type()));
  }
  // The list-view and fixed-size-list arrays whose lists are the groups have not landed yet.
  return TarnelError::not_implemented("accumulate_groups", dtype.to_string());
}

TarnelResult<void> GroupedAccumulator::push_result(ArrayRef array) {
  if (array.dtype() != partial_dtype_) {
    return TarnelError::other(fmt::format("State DType mismatch: expected {}, got {}", partial_dtype_, array.dtype()));
  }
  partials_.push_back(std::move(array));
  return ok();
}

TarnelResult<ArrayRef> GroupedAccumulator::flush() {
  std::vector<ArrayRef> chunks = std::exchange(partials_, {});
  return ChunkedArray::try_new(std::move(chunks), partial_dtype_);
}

TarnelResult<ArrayRef> GroupedAccumulator::finish() {
  TN_ASSIGN_OR_RETURN(ArrayRef values, flush());
  if (values.dtype() != return_dtype_) {
    return TarnelError::other(fmt::format("Return DType mismatch: expected {}, got {}", return_dtype_, values.dtype()));
  }
  return values;
}

}  // namespace tarnel
