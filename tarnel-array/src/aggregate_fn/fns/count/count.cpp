// "tarnel.count" and its grouped kernel.
#include "tarnel/array/aggregate_fn/fns/count.hpp"

#include "count_state.hpp"
#include "tarnel/array/aggregate_fn/list_groups.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "../../stats_util.hpp"

namespace tarnel {

using namespace aggregate_fn_detail;

// Counts the non-null values of a column, leaving out NaN as well when the options ask for it, and
// counts per list when values are grouped. Chunks pass through accumulate_columnar, which adds to
// the running total in the state; partial_scalar exports that total and merge_partial adds
// exported totals together, so chunks may be counted apart and in either order. The grouped kernel
// is a shortcut that reads only ranges and validity, and it returns an empty optional for inputs
// it can't answer that way. It takes effect once register_count_grouped_kernel has been called on
// a session.
Id CountAggregate::id() {
  static constinit IdCell cell{"tarnel.count"};
  return Id::intern_static(cell);
}

std::optional<DType> CountAggregate::return_dtype(const Options&, const DType&) { return count_dtype(); }

TarnelResult<void> CountAggregate::merge_partial(State& state, Scalar partial) {
  TN_ASSIGN_OR_RETURN(const uint64_t count, count_value(partial, "count partial should not be null"));
  state.count += count;
  return ok();
}

// Starts from the valid rows and takes NaN off afterwards, so nulls are never subtracted twice.
// With 10 rows, 2 null and 3 NaN, the state grows by 8 and then drops by 3, adding 5; without
// skip_nans it adds 8.
TarnelResult<void> CountAggregate::accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(const uint64_t valid, chunk.array().valid_count(ctx));
  state.count += valid;
  if (!state.skip_nans || !chunk.array().dtype().is_float()) return ok();
  // The NaN values are among the valid ones.
  uint64_t nans = 0;
  TN_TRY(nan_count_primitive(nans, chunk, ctx));
  state.count -= nans;
  return ok();
}

TarnelResult<Scalar> CountAggregate::partial_scalar(const State& state) { return count_scalar(state.count); }

namespace {

TarnelResult<std::optional<ArrayRef>> count_grouped(const AggregateFnRef& aggregate_fn, const ListGroups& groups,
                                                    ExecutionCtx& ctx) {
  const NumericalAggregateOpts* options = aggregate_fn.options_if<CountAggregate>();
  if (options == nullptr) return std::optional<ArrayRef>();
  const ArrayRef& elements = groups.elements();
  // NaN values would have to be looked at.
  if (options->skip_nans && elements.dtype().is_float()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Mask lists_valid, groups.validity_mask(ctx));
  // A null list has no plain count to report, and the result built below is non-nullable, so one
  // null list is enough to decline.
  if (lists_valid.true_count() != lists_valid.len()) return std::optional<ArrayRef>();

  TN_ASSIGN_OR_RETURN(GroupRanges ranges, GroupRanges::from_groups(groups, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, validity_mask(elements, ctx));
  const bool all_valid = valid.true_count() == valid.len();
  BufferMut<uint64_t> counts = BufferMut<uint64_t>::with_capacity(ranges.len());
  for (uint64_t g = 0; g < ranges.len(); ++g) {
    const auto [start, length] = ranges.range(g);
    if (all_valid) {
      counts.push(length);
      continue;
    }
    // Comparing length with the space left after start avoids computing start + length, which
    // could wrap. For 10 elements, start 8 and length 3 fail because 3 > 2.
    if (start > valid.len() || length > valid.len() - start) {
      return TarnelError::out_of_bounds(start + length, 0, valid.len());
    }
    // The bitmap is read only for a mixed mask: the all-valid case has already continued and the
    // all-null case gives 0 here.
    counts.push(valid.all_false() ? 0 : valid.values()->bit_buffer().true_count_range(start, start + length));
  }
  return std::optional<ArrayRef>(
      PrimitiveArray::from_buffer(std::move(counts).freeze(), Validity::non_nullable()).into_array());
}

constinit const GroupedAggregateKernel kCountGrouped{"CountGroupedKernel", &count_grouped};

}  // namespace

void register_count_grouped_kernel(const AggregateFnSession& session) {
  session.register_grouped_kernel(CountAggregate::id(), kCountGrouped);
}

}  // namespace tarnel
