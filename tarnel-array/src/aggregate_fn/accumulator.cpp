/*
 * Folds array batches into one aggregate state, taking the cheapest route that can answer: a
 * cached exact statistic, a kernel for the batch's encoding, the function's own shortcut, and last
 * the decoded columnar data. The first two routes produce a partial scalar that is merged into the
 * state, so they are skipped for a function that takes no partials. Results leave either as a
 * partial, for merging elsewhere, or as the final value, and taking one out with flush or finish
 * resets the state for the next group.
 */
#include "tarnel/array/aggregate_fn/accumulator.hpp"

#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

TarnelResult<void> Accumulator::accumulate(const ArrayRef& batch, ExecutionCtx& ctx) {
  // A saturated result cannot change: the batch is not even looked at.
  if (is_saturated()) return ok();
  // Checked before any route runs, but after the saturation test, so a saturated accumulator
  // accepts a batch of the wrong type without an error.
  if (batch.dtype() != dtype_) {
    return TarnelError::other(fmt::format("Input DType mismatch: expected {}, got {}", dtype_, batch.dtype()));
  }
  TN_ASSIGN_OR_RETURN(bool done, accumulate_from_stat(batch));
  if (done) return ok();
  TN_ASSIGN_OR_RETURN(done, accumulate_from_kernel(batch, ctx));
  if (done) return ok();
  TN_ASSIGN_OR_RETURN(done, do_try_accumulate(batch, ctx));
  if (done) return ok();

  // One step at a time, so that a kernel of every intermediate encoding gets
  // its chance before the data is fully decoded. The batch's own encoding is
  // asked a second time in the first pass.
  ArrayRef array = batch;
  // Reaching the limit is no error here: the loop just ends and the array, decoded as far as it
  // got, goes on to execute_until_columnar.
  const uint64_t limit = ctx.max_iterations();
  for (uint64_t i = 0; i < limit; ++i) {
    if (is_columnar(array)) break;
    TN_ASSIGN_OR_RETURN(done, accumulate_from_kernel(array, ctx));
    if (done) return ok();
    TN_ASSIGN_OR_RETURN(array, std::move(array).execute(ctx));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef columnar, execute_until_columnar(std::move(array), ctx));
  return do_accumulate_columnar(tarnel_expect(Columnar::try_from_array(columnar), "executed to columnar form"), ctx);
}

TarnelResult<bool> Accumulator::accumulate_from_stat(const ArrayRef& batch) {
  if (!do_takes_partials()) return false;
  const std::optional<Stat> stat = stat_from_aggregate_fn(aggregate_fn_);
  if (!stat) return false;
  std::optional<StatValue> cached = batch.statistics().get(*stat);
  // An inexact entry is only a bound, and merging it as a value would make the result wrong.
  if (!cached || !cached->is_exact()) return false;
  Scalar value = std::move(cached->value);
  // A difference in nullability alone is cast away: a non-nullable u64 fits a nullable u64
  // partial. A different type, such as i64 for u64, is an error.
  if (value.dtype() != partial_dtype_) {
    if (!value.dtype().eq_ignore_nullability(partial_dtype_)) {
      return TarnelError::other(fmt::format("Aggregate {} read legacy stat {} with dtype {}, expected {}",
                                            aggregate_fn_.to_string(), stat_name(*stat), value.dtype(),
                                            partial_dtype_));
    }
    TN_ASSIGN_OR_RETURN(value, value.cast(partial_dtype_));
  }
  TN_TRY(do_merge_partial(std::move(value)));
  return true;
}

TarnelResult<bool> Accumulator::accumulate_from_kernel(const ArrayRef& array, ExecutionCtx& ctx) {
  if (!do_takes_partials()) return false;
  const AggregateKernel* kernel = nullptr;
  {
    // The registry handle is dropped at the end of this block, before the kernel runs, so the
    // kernel must outlive it.
    const auto aggregates = ctx.session().get_or_insert_default<AggregateFnSession>();
    kernel = aggregates->find_kernel(array.encoding_id(), aggregate_fn_.id());
  }
  if (kernel == nullptr) return false;
  TN_ASSIGN_OR_RETURN(std::optional<Scalar> partial, kernel->aggregate(aggregate_fn_, array, ctx));
  if (!partial) return false;
  // A kernel's answer is never cast: a wrong type is the kernel's bug, reported to the caller.
  if (partial->dtype() != partial_dtype_) {
    return TarnelError::other(
        fmt::format("Aggregate kernel returned {}, expected {}", partial->dtype(), partial_dtype_));
  }
  TN_TRY(do_merge_partial(std::move(*partial)));
  return true;
}

TarnelResult<Scalar> Accumulator::final_scalar() const {
  TN_ASSIGN_OR_RETURN(Scalar value, do_final_scalar());
  if (value.dtype() != return_dtype_) {
    return TarnelError::other(fmt::format("Aggregate returned incorrect DType on final_scalar: expected {}, got {}",
                                          return_dtype_, value.dtype()));
  }
  return value;
}

// The state is reset only once the partial has been made; on an error it stays as it was.
TarnelResult<Scalar> Accumulator::flush() {
  TN_ASSIGN_OR_RETURN(Scalar value, partial_scalar());
  reset();
  return value;
}

TarnelResult<Scalar> Accumulator::finish() {
  TN_ASSIGN_OR_RETURN(Scalar value, final_scalar());
  reset();
  return value;
}

}  // namespace tarnel
