/*
 * Computes an aggregate once per list of a list array and collects one row per group.
 * accumulate_groups checks the type and executes the input into a form ListGroups can wrap;
 * accumulate_list_groups then offers the groups to registered kernels and falls back to running
 * one accumulator over each group's slice. Either way a batch ends as an array of partial values
 * in partials_. finish joins these batches in the order they came and, where partial and result
 * types differ, finishes them row by row. Taking the partials empties the list, so later batches
 * start a new result.
 */
#include "tarnel/array/aggregate_fn/grouped.hpp"

#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/list_groups.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/executor/execute.hpp"

namespace tarnel {

// Both the result type and the partial type are settled here, so a function that cannot take the
// element type fails at construction and not at the first batch.
TarnelResult<GroupedAccumulatorRef> GroupedAccumulator::try_new(const AggregateFnRef& aggregate_fn,
                                                                const DType& element) {
  std::optional<DType> return_dtype = aggregate_fn.return_dtype(element);
  if (!return_dtype) return aggregate_fn_detail::cannot_apply(aggregate_fn.id(), element);
  std::optional<DType> partial_dtype = aggregate_fn.partial_dtype(element);
  if (!partial_dtype) return aggregate_fn_detail::cannot_apply(aggregate_fn.id(), element);
  return GroupedAccumulatorRef(
      new GroupedAccumulator(aggregate_fn, element, std::move(*return_dtype), std::move(*partial_dtype)));
}

namespace {

// The kernel registered for the elements' encoding and the function, then the function's own.
TarnelResult<std::optional<ArrayRef>> ask_grouped_kernels(const AggregateFnRef& aggregate_fn,
                                                          const ListGroups& groups, const ArrayRef& elements,
                                                          ExecutionCtx& ctx) {
  // The kernel for the exact encoding comes first, as it can exploit the layout; the function's
  // general kernel is the second choice.
  for (const bool by_encoding : {true, false}) {
    const GroupedAggregateKernel* kernel = nullptr;
    {
      // The handle to the session part ends with this block, before the kernel runs. Only the
      // kernel pointer outlives it, so a registered kernel has to live on independently of that
      // handle.
      const auto aggregates = ctx.session().get_or_insert_default<AggregateFnSession>();
      kernel = by_encoding ? aggregates->find_grouped_encoding_kernel(elements.encoding_id(), aggregate_fn.id())
                           : aggregates->find_grouped_kernel(aggregate_fn.id());
    }
    // Rebuilding the groups around the current elements is put off until a kernel is found.
    if (kernel == nullptr) continue;
    TN_ASSIGN_OR_RETURN(ListGroups rebuilt, groups.with_elements(elements));
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> answer, kernel->aggregate_grouped(aggregate_fn, rebuilt, ctx));
    // An empty answer means the kernel declines these groups, and the search goes on. An error
    // from a kernel ends it.
    if (answer) return answer;
  }
  return std::optional<ArrayRef>();
}

}  // namespace

TarnelResult<void> GroupedAccumulator::accumulate_groups(const ArrayRef& groups, ExecutionCtx& ctx) {
  const DType& dtype = groups.dtype();
  if (!dtype.is_list() && !dtype.is_fixed_size_list()) {
    return TarnelError::other(fmt::format("Input DType mismatch: expected List or FixedSizeList, got {}", dtype));
  }
  // The accumulator and the partial type were both derived from dtype_, so elements of another
  // type are refused before any work is done.
  if (dtype.element_type() != dtype_) {
    return TarnelError::other(
        fmt::format("Input DType mismatch: expected {}, got {}", dtype_, dtype.element_type()));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef columnar, execute_until_columnar(groups, ctx));
  // A constant holding one list value is expanded: its lists are the groups.
  if (!columnar.is_canonical()) {
    TN_ASSIGN_OR_RETURN(columnar, execute_until_canonical(std::move(columnar), ctx));
  }
  // The type check admits only lists, and from_array knows both canonical layouts of those, so an
  // empty result here is a broken assumption and not bad input.
  std::optional<ListGroups> lists = ListGroups::from_array(std::move(columnar));
  if (!lists) tarnel_stop("We checked the DType above, so this should never happen");
  return accumulate_list_groups(*lists, ctx);
}

TarnelResult<void> GroupedAccumulator::accumulate_list_groups(const ListGroups& groups, ExecutionCtx& ctx) {
  // Kernels first, on the elements in every encoding they pass through.
  ArrayRef elements = groups.elements();
  // Bounds the kernel search only. If the limit is reached first, the loop simply ends and the
  // elements are executed the rest of the way below.
  const uint64_t limit = ctx.max_iterations();
  for (uint64_t i = 0; i < limit; ++i) {
    // Asked before the columnar check, so elements that are already constant or canonical get
    // their kernels tried too. Each further turn executes the elements one step and asks again
    // under the encoding that results.
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> answer, ask_grouped_kernels(aggregate_fn_, groups, elements, ctx));
    if (answer) return push_partial_result(std::move(*answer));
    if (is_columnar(elements)) break;
    TN_ASSIGN_OR_RETURN(elements, std::move(elements).execute(ctx));
  }
  TN_ASSIGN_OR_RETURN(elements, execute_until_columnar(std::move(elements), ctx));
  TN_ASSIGN_OR_RETURN(ListGroups columnar, groups.with_elements(std::move(elements)));

  // Then one accumulator, group after group over slices of the shared elements.
  TN_ASSIGN_OR_RETURN(AccumulatorRef accumulator, aggregate_fn_.accumulator(dtype_));
  // Checked before any group is read, so an unsupported partial type costs no aggregation work.
  if (!builder_exists_for(partial_dtype_)) {
    return TarnelError::not_implemented("accumulate_groups", partial_dtype_.to_string());
  }
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(partial_dtype_, columnar.len());
  TN_ASSIGN_OR_RETURN(GroupRanges ranges, GroupRanges::from_groups(columnar, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, columnar.validity_mask(ctx));
  const uint64_t n = std::min(ranges.len(), valid.len());
  const ArrayRef& values = columnar.elements();
  for (uint64_t g = 0; g < n; ++g) {
    const bool group_valid = valid.value(g);
    // The group's range is not read and the accumulator is not touched, so it stays empty for the
    // next group.
    if (!group_valid && partial_dtype_.is_nullable()) {
      builder->append_null();
      continue;
    }
    // A null list has no values: where the partial type admits no null it
    // counts as an empty list (a count of 0).
    if (group_valid) {
      const auto [start, length] = ranges.range(g);
      // The end is exclusive: start 4 and length 3 slice rows 4 to 6. A valid empty list gives an
      // empty slice, and its partial is what the function makes of no values.
      TN_ASSIGN_OR_RETURN(ArrayRef slice, values.slice(start, start + length));
      TN_TRY(accumulator->accumulate(slice, ctx));
    }
    // One accumulator serves all groups, so the loop relies on flush to hand out this group's
    // partial and to leave nothing behind for the next.
    TN_ASSIGN_OR_RETURN(Scalar value, accumulator->flush());
    TN_TRY(builder->append_scalar(value));
  }
  return push_partial_result(builder->finish());
}

// Both kernel answers and the built fallback pass through here, so flush can join chunks that are
// known to share partial_dtype_.
TarnelResult<void> GroupedAccumulator::push_partial_result(ArrayRef array) {
  if (array.dtype() != partial_dtype_) {
    return TarnelError::other(fmt::format("State DType mismatch: expected {}, got {}", partial_dtype_, array.dtype()));
  }
  partials_.push_back(std::move(array));
  return ok();
}

// The exchange leaves partials_ empty even if joining fails. With no batches there are no chunks,
// and the type passed along still gives the empty result its dtype.
TarnelResult<ArrayRef> GroupedAccumulator::flush() {
  std::vector<ArrayRef> chunks = std::exchange(partials_, {});
  return ChunkedArray::try_new(std::move(chunks), partial_dtype_);
}

// Where a group's partial value is not yet its result (a struct state such as
// bounded_max's {bound, unknown} or is_sorted's), each partial is finished by
// the function's own accumulator, so a null group gets what the function makes
// of a group without values.
TarnelResult<ArrayRef> GroupedAccumulator::finish_partials(const ArrayRef& partials, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(AccumulatorRef accumulator, aggregate_fn_.accumulator(dtype_));
  if (!builder_exists_for(return_dtype_)) return TarnelError::not_implemented("finish", return_dtype_.to_string());
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(return_dtype_, partials.len());
  for (uint64_t i = 0; i < partials.len(); ++i) {
    TN_ASSIGN_OR_RETURN(Scalar partial, partials.scalar_at(i, ctx));
    // Each row is merged into an empty accumulator and finished at once, which relies on finish
    // resetting it; otherwise a row would include those before it.
    TN_TRY(accumulator->merge_partial(std::move(partial)));
    TN_ASSIGN_OR_RETURN(Scalar result, accumulator->finish());
    TN_TRY(builder->append_scalar(result));
  }
  return builder->finish();
}

TarnelResult<ArrayRef> GroupedAccumulator::finish(ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef values, flush());
  // When the types agree the partial values are taken as the results and the row-by-row pass is
  // skipped.
  if (partial_dtype_ != return_dtype_) {
    TN_ASSIGN_OR_RETURN(values, finish_partials(values, ctx));
  }
  if (values.dtype() != return_dtype_) {
    return TarnelError::other(fmt::format("Return DType mismatch: expected {}, got {}", return_dtype_, values.dtype()));
  }
  return values;
}

}  // namespace tarnel
