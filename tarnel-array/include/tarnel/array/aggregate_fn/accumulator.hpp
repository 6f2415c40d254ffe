#pragma once
// `Accumulator`: the running state of one aggregate function over batches of
// one input type. The generic part lives here, written once for every
// aggregate: the input-type check, the order in which cheap answers are tried
// before anything is decoded (saturation, an exact cached statistic, the
// encoding's aggregate kernel, the aggregate's own shortcut, execution one
// step at a time with a kernel chance at every intermediate encoding, and only
// then the columnar form), the check of the final type, and the rule that a
// value is handed out before the state is reset. What depends on the
// aggregate is reached through the private hooks, which `TypedAccumulator<A>`
// (typed.hpp) fills from the aggregate's traits.
//
// An accumulator is owned by one caller and used by one thread at a time.

#include <memory>

#include "tarnel/array/aggregate_fn/aggregate_fn.hpp"
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

class Accumulator {
 public:
  virtual ~Accumulator() = default;
  Accumulator(const Accumulator&) = delete;
  Accumulator& operator=(const Accumulator&) = delete;

  const AggregateFnRef& aggregate_fn() const { return aggregate_fn_; }
  // The input type: every batch must have exactly this type.
  const DType& dtype() const { return dtype_; }
  const DType& return_dtype() const { return return_dtype_; }
  const DType& partial_dtype() const { return partial_dtype_; }

  // Folds one batch into the state; the batch is never changed.
  TarnelResult<void> accumulate(const ArrayRef& batch, ExecutionCtx& ctx);
  // Folds a partial value (of `partial_dtype`, or handed out by an
  // accumulator of the same aggregate and input type) into the state.
  TarnelResult<void> merge_partial(Scalar partial) { return do_merge_partial(std::move(partial)); }
  // No further batch can change the result.
  bool is_saturated() const { return do_is_saturated(); }
  // Back to the state of a fresh accumulator.
  void reset() { do_reset(); }
  // The state as a partial value; the state is not changed.
  TarnelResult<Scalar> partial_scalar() const { return do_partial_scalar(); }
  // The result, which must be of `return_dtype` exactly; the state is not changed.
  TarnelResult<Scalar> final_scalar() const;
  // `partial_scalar`, then `reset`; a failure resets nothing.
  TarnelResult<Scalar> flush();
  // `final_scalar`, then `reset`; a failure resets nothing.
  TarnelResult<Scalar> finish();

 protected:
  Accumulator(AggregateFnRef aggregate_fn, DType dtype, DType return_dtype, DType partial_dtype)
      : aggregate_fn_(std::move(aggregate_fn)),
        dtype_(std::move(dtype)),
        return_dtype_(std::move(return_dtype)),
        partial_dtype_(std::move(partial_dtype)) {}

 private:
  virtual bool do_is_saturated() const = 0;
  // Whether a partial of some of the rows (a cached statistic, a kernel's
  // answer) folds in as the rows themselves would: an aggregate whose result
  // follows from the order of its additions takes one only where that holds.
  virtual bool do_takes_partials() const = 0;
  virtual TarnelResult<void> do_merge_partial(Scalar partial) = 0;
  // The aggregate's shortcut on the unexecuted batch; true when it took the batch.
  virtual TarnelResult<bool> do_try_accumulate(const ArrayRef& batch, ExecutionCtx& ctx) = 0;
  virtual TarnelResult<void> do_accumulate_columnar(const Columnar& batch, ExecutionCtx& ctx) = 0;
  virtual TarnelResult<Scalar> do_partial_scalar() const = 0;
  virtual TarnelResult<Scalar> do_final_scalar() const = 0;
  virtual void do_reset() = 0;

  // The exact cached statistic that stands for this aggregate, merged; false when there is none.
  TarnelResult<bool> accumulate_from_stat(const ArrayRef& batch);
  // The kernel registered for the array's encoding, its answer merged; false when none answered.
  TarnelResult<bool> accumulate_from_kernel(const ArrayRef& array, ExecutionCtx& ctx);

  AggregateFnRef aggregate_fn_;
  DType dtype_;
  DType return_dtype_;
  DType partial_dtype_;
};

}  // namespace tarnel
