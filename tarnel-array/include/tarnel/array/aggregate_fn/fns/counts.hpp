#pragma once
// The counting aggregates "tarnel.null_count" and "tarnel.nan_count", the
// flags "tarnel.all_null", "tarnel.all_non_null", "tarnel.all_nan" and
// "tarnel.all_non_nan", and the entry points of the NullCount and NaNCount
// statistics. Null counts never execute values: they read cached statistics
// and the validity alone.

#include <cstdint>

#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

// The running count of both counting aggregates.
struct CountState {
  uint64_t count = 0;
};

struct NullCountAggregate {
  using Options = EmptyOptions;
  using State = CountState;

  static Id id();
  static std::optional<DType> return_dtype(const Options&, const DType&);
  static std::optional<DType> partial_dtype(const Options& o, const DType& d) { return return_dtype(o, d); }
  static State empty_state(const Options&, const DType&) { return {}; }
  // Wrapping addition; a null partial stops ("null_count partial should not be null").
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  // The length minus the valid count: the batch is always taken.
  static TarnelResult<bool> try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx& ctx);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state);
};

struct NanCountAggregate {
  using Options = EmptyOptions;
  using State = CountState;

  static Id id();
  // Primitive f16, f32 and f64 only.
  static std::optional<DType> return_dtype(const Options&, const DType& input);
  static std::optional<DType> partial_dtype(const Options& o, const DType& d) { return return_dtype(o, d); }
  static State empty_state(const Options&, const DType&) { return {}; }
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state);
};

// The NaN values among the valid rows of a float chunk (a constant counts
// its length when it holds a NaN), added to the count.
TarnelResult<void> nan_count_primitive(uint64_t& count, const Columnar& chunk, ExecutionCtx& ctx);

// The four flags: true until a batch or partial breaks the condition, and
// saturated once false.
enum class FlagKind : uint8_t { AllNull, AllNonNull, AllNan, AllNonNan };

template <FlagKind K>
struct FlagAggregate {
  using Options = EmptyOptions;
  struct State {
    bool flag = true;
  };

  static Id id();
  // The null flags accept every type (Bool non-nullable); the NaN flags
  // floats only (Bool nullable, never null).
  static std::optional<DType> return_dtype(const Options&, const DType& input);
  static std::optional<DType> partial_dtype(const Options& o, const DType& d) { return return_dtype(o, d); }
  static State empty_state(const Options&, const DType&) { return {}; }
  static bool is_saturated(const State& state) { return !state.flag; }
  // flag AND the partial's present boolean; a null or non-bool partial is an error.
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  static TarnelResult<bool> try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx& ctx);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state);
};

using AllNullAggregate = FlagAggregate<FlagKind::AllNull>;
using AllNonNullAggregate = FlagAggregate<FlagKind::AllNonNull>;
using AllNanAggregate = FlagAggregate<FlagKind::AllNan>;
using AllNonNanAggregate = FlagAggregate<FlagKind::AllNonNan>;

// The number of null rows: the cached exact NullCount, else counted by the
// null_count aggregate and cached as exact.
TarnelResult<uint64_t> null_count(const ArrayRef& array, ExecutionCtx& ctx);

// The number of NaN values among the valid rows: the cached exact NaNCount;
// 0 (not cached) for non-float types and for arrays without a valid row;
// else counted by the nan_count aggregate and cached as exact.
TarnelResult<uint64_t> nan_count(const ArrayRef& array, ExecutionCtx& ctx);

}  // namespace tarnel
