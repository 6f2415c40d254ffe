// "tarnel.null_count" and the NullCount statistic's entry point.
#include <fmt/format.h>

#include "../../stats_util.hpp"
#include "count_state.hpp"

namespace tarnel {

using namespace aggregate_fn_detail;

// Counts null rows, either as an aggregate over batches or for one array through null_count. The
// aggregate derives nulls as length minus valid rows and keeps one running sum, which partials
// extend by addition. The free function asks the array's exact statistic first and runs the
// accumulator only when there is none, then stores the answer so that the next call on that array
// can return early.
Id NullCountAggregate::id() {
  static constinit IdCell cell{"tarnel.null_count"};
  return Id::intern_static(cell);
}

std::optional<DType> NullCountAggregate::return_dtype(const Options&, const DType&) { return count_dtype(); }

TarnelResult<void> NullCountAggregate::merge_partial(State& state, Scalar partial) {
  TN_ASSIGN_OR_RETURN(const uint64_t count, count_value(partial, "null_count partial should not be null"));
  state.count += count;
  return ok();
}

// Needs only the number of valid rows, not the values: 10 rows with 7 valid add 3. It returns true
// on every success, which is why accumulate_columnar can drop the result.
TarnelResult<bool> NullCountAggregate::try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(uint64_t valid, batch.valid_count(ctx));
  state.count += batch.len() - valid;
  return true;
}

TarnelResult<void> NullCountAggregate::accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(bool taken, try_accumulate(state, chunk.array(), ctx));
  (void)taken;
  return ok();
}

TarnelResult<Scalar> NullCountAggregate::partial_scalar(const State& state) { return count_scalar(state.count); }

TarnelResult<uint64_t> null_count(const ArrayRef& array, ExecutionCtx& ctx) {
  if (std::optional<Scalar> cached = exact_stat(array, Stat::NullCount)) {
    TarnelResult<size_t> count = cached->try_into_usize();
    // A cached statistic that doesn't convert ends the call with an error; there is no fallback to
    // counting.
    if (!count.ok()) {
      return TarnelError::other(fmt::format("Failed to convert null count stat to usize: {}", count.error().to_string()));
    }
    return uint64_t{*count};
  }
  TN_ASSIGN_OR_RETURN(auto accumulator, try_new_accumulator<NullCountAggregate>({}, array.dtype()));
  TN_TRY(accumulator->accumulate(array, ctx));
  TN_ASSIGN_OR_RETURN(Scalar result, accumulator->finish());
  const uint64_t count = finished_count(result, "null_count result should not be null");
  store_exact(array, Stat::NullCount, count_scalar(count));
  return count;
}

}  // namespace tarnel
