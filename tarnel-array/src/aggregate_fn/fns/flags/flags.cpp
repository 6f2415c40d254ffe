// The four flag aggregates: all null, all valid, all NaN, no NaN.
#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/bool_partial.hpp"

namespace tarnel {

// Answers four yes/no questions about a column with one template, the kind being fixed at compile
// time. Each batch is reduced to a count of valid or NaN rows, compared with zero or the batch
// length, and ANDed into the single flag in the state. Once false, the flag stays false through
// later batches. The two NaN kinds differ from the null kinds in accepting only float input and in
// using a nullable boolean type.
template <FlagKind K>
Id FlagAggregate<K>::id() {
  if constexpr (K == FlagKind::AllNull) {
    static constinit IdCell cell{"tarnel.all_null"};
    return Id::intern_static(cell);
  } else if constexpr (K == FlagKind::AllNonNull) {
    static constinit IdCell cell{"tarnel.all_non_null"};
    return Id::intern_static(cell);
  } else if constexpr (K == FlagKind::AllNan) {
    static constinit IdCell cell{"tarnel.all_nan"};
    return Id::intern_static(cell);
  } else {
    // This last branch takes every kind not named above, so a new FlagKind needs its own branch or
    // it would share this id.
    static constinit IdCell cell{"tarnel.all_non_nan"};
    return Id::intern_static(cell);
  }
}

namespace {
constexpr bool is_nan_flag(FlagKind k) { return k == FlagKind::AllNan || k == FlagKind::AllNonNan; }
}  // namespace

template <FlagKind K>
std::optional<DType> FlagAggregate<K>::return_dtype(const Options&, const DType& input) {
  if constexpr (is_nan_flag(K)) {
    if (!input.is_float()) return std::nullopt;
    return DType::boolean(Nullability::Nullable);
  } else {
    return DType::boolean(Nullability::NonNullable);
  }
}

template <FlagKind K>
TarnelResult<void> FlagAggregate<K>::merge_partial(State& state, Scalar partial) {
  return merge_bool_partial_and(state.flag, std::move(partial));
}

template <FlagKind K>
TarnelResult<bool> FlagAggregate<K>::try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx& ctx) {
  const uint64_t n = batch.len();
  if constexpr (is_nan_flag(K)) {
    TN_ASSIGN_OR_RETURN(uint64_t nans, nan_count(batch, ctx));
    // The count is compared with all rows of the batch, so 3 NaN in 4 rows is not all NaN. An
    // empty batch gives 0 == 0 for both kinds and leaves the flag as it was.
    state.flag = state.flag && (K == FlagKind::AllNan ? nans == n : nans == 0);
  } else {
    TN_ASSIGN_OR_RETURN(uint64_t valid, batch.valid_count(ctx));
    state.flag = state.flag && (K == FlagKind::AllNull ? valid == 0 : valid == n);
  }
  return true;
}

template <FlagKind K>
TarnelResult<void> FlagAggregate<K>::accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(bool taken, try_accumulate(state, chunk.array(), ctx));
  (void)taken;
  return ok();
}

template <FlagKind K>
TarnelResult<Scalar> FlagAggregate<K>::partial_scalar(const State& state) {
  // The nullability has to match what return_dtype declares for the kind, though the value itself
  // is always present.
  return Scalar::boolean(state.flag, is_nan_flag(K) ? Nullability::Nullable : Nullability::NonNullable);
}

// The member templates are defined in this source file, so other translation units can link only
// against the kinds instantiated here.
template struct FlagAggregate<FlagKind::AllNull>;
template struct FlagAggregate<FlagKind::AllNonNull>;
template struct FlagAggregate<FlagKind::AllNan>;
template struct FlagAggregate<FlagKind::AllNonNan>;

}  // namespace tarnel
