// The bounded minimum and maximum aggregates and their state.
#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/fns/bounded.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"

namespace tarnel {

namespace {

// The order is part of the partial's layout: merge_partial reads the bound at index 0 and the flag
// at index 1, and partial_scalar writes them in that order.
const FieldNames& bounded_names() {
  static const FieldNames names{"bound", "unknown"};
  return names;
}

// The bytes of a Utf8 or Binary value, none for other types (an extension
// over them is not looked through).
std::optional<std::span<const uint8_t>> value_bytes(const Scalar& value) {
  if (value.is_null()) return std::nullopt;
  if (value.dtype().is_utf8()) return value.value()->as_utf8().inner().as_slice();
  if (value.dtype().is_binary()) return value.value()->as_binary().as_slice();
  return std::nullopt;
}

// Bytes that are not valid UTF-8 stop the program for a Utf8 type, so callers must cut text at a
// character boundary first.
Scalar bytes_scalar(const DType& dtype, std::span<const uint8_t> bytes) {
  if (dtype.is_utf8()) {
    BufferString text = tarnel_expect(BufferString::try_from_slice(bytes),
                                      "unable to construct a UTF-8 `Scalar`");
    return tarnel_expect(Scalar::try_new(dtype, ScalarValue::utf8(std::move(text))),
                         "unable to construct a UTF-8 `Scalar`");
  }
  return tarnel_expect(Scalar::try_new(dtype, ScalarValue::binary(ByteBuffer::copy_from(bytes))),
                       "unable to construct a binary `Scalar`");
}

// The chunk's extreme (skipping NaN), none when it has no value.
TarnelResult<std::optional<Scalar>> chunk_extreme(const Columnar& chunk, ExecutionCtx& ctx, bool max) {
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> extremes, min_max(chunk.array(), ctx, true));
  if (!extremes) return std::optional<Scalar>();
  return std::optional<Scalar>(max ? std::move(extremes->max) : std::move(extremes->min));
}

template <class Self, class Extremum>
AggregateAnswer bounded_answers(uint64_t max_bytes, const AggregateFnRef& other) {
  // With equal limits the stored result is the one asked for. A limit of 64 can serve a request
  // for 32 only as Inexact, since its bound may be longer than 32 bytes; a limit of 32 cannot
  // serve a request for 64.
  if (const auto* theirs = other.options_if<Self>()) {
    if (max_bytes == theirs->max_bytes) return AggregateAnswer::Exact;
    return max_bytes > theirs->max_bytes ? AggregateAnswer::Inexact : AggregateAnswer::No;
  }
  if (const auto* theirs = other.options_if<Extremum>()) {
    // The bound may be a shortened value, so it answers the true extreme only as Inexact, and only
    // if that one skips NaN too, as chunk_extreme does.
    return theirs->skip_nans ? AggregateAnswer::Inexact : AggregateAnswer::No;
  }
  return AggregateAnswer::No;
}

}  // namespace

// ---- The state --------------------------------------------------------------------------------

void BoundedMinMaxState::merge_min(Scalar candidate) {
  // A null candidate is the partial of a state that saw no value, so merging it changes nothing.
  if (candidate.is_null()) return;
  if (!bound) {
    bound = std::move(candidate);
    return;
  }
  // The old bound is moved out here and put back below; no result means the two scalars cannot be
  // compared, which panics.
  std::optional<Scalar> kept = partial_min(std::move(candidate), std::move(*bound));
  if (!kept) tarnel_panic(TarnelError::assertion_failed("incomparable bounded min scalars"));
  bound = std::move(kept);
}

void BoundedMinMaxState::merge_max(Scalar candidate) {
  // Once unknown, the state ignores every later candidate: a bound taken from later chunks alone
  // would not cover the earlier ones.
  if (candidate.is_null() || unknown) return;
  if (!bound) {
    bound = std::move(candidate);
    return;
  }
  std::optional<Scalar> kept = partial_max(std::move(candidate), std::move(*bound));
  if (!kept) tarnel_panic(TarnelError::assertion_failed("incomparable bounded max scalars"));
  bound = std::move(kept);
}

// Drops the bound as well, so that a state marked unknown holds no bound.
BoundedMinMaxState& BoundedMinMaxState::mark_unknown() {
  bound.reset();
  unknown = true;
  return *this;
}

// The struct tells three states apart: a null struct for no value seen, {bound, false} for a known
// bound, and {null, true} for a maximum without a bound that fits. Hence the struct and the bound
// are nullable and the flag is not.
DType bounded_partial_dtype(const DType& dtype) {
  return DType::struct_(
      StructFields::from_dtypes(bounded_names(), {dtype.as_nullable(), DType::boolean(Nullability::NonNullable)}),
      Nullability::Nullable);
}

// ---- bounded_min ----------------------------------------------------------------------------------

Id BoundedMinAggregate::id() {
  static constinit IdCell cell{"tarnel.bounded_min"};
  return Id::intern_static(cell);
}

// Nullable whatever the input, because an aggregate over no values gives null.
std::optional<DType> BoundedMinAggregate::return_dtype(const Options&, const DType& input) {
  if (!min_max_supports_dtype(input)) return std::nullopt;
  return input.as_nullable();
}

// The partial is the bare bound, with no unknown flag: a prefix, even an empty one, never sorts
// after the whole value, so a lower bound can always be made.
TarnelResult<void> BoundedMinAggregate::merge_partial(State& state, Scalar partial) {
  state.merge_min(std::move(partial));
  return ok();
}

TarnelResult<void> BoundedMinAggregate::accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<Scalar> value, chunk_extreme(chunk, ctx, false));
  if (!value) return ok();
  // A value within the limit is kept whole. With a limit of 2, the three bytes of "aé" become "a",
  // as a cut at 2 would split the é; a binary value is cut at exactly the limit.
  if (std::optional<std::span<const uint8_t>> bytes = value_bytes(*value); bytes && bytes->size() > state.max_bytes) {
    const std::span<const uint8_t> lower = value->dtype().is_utf8() ? truncate_utf8_lower_bound(*bytes, state.max_bytes)
                                                                    : bytes->first(state.max_bytes);
    // `bytes` and `lower` look into the scalar being replaced, so neither may be used after this
    // assignment.
    value = bytes_scalar(value->dtype(), lower);
  }
  state.merge_min(std::move(*value));
  return ok();
}

TarnelResult<Scalar> BoundedMinAggregate::partial_scalar(const State& state) {
  const DType nullable = state.dtype.as_nullable();
  if (!state.bound) return Scalar::null(nullable);
  return state.bound->cast(nullable);
}

AggregateAnswer BoundedMinAggregate::answers(const Options& options, const AggregateFnRef& other) {
  return bounded_answers<BoundedMinAggregate, MinAggregate>(options.max_bytes, other);
}

TarnelResult<AggregateFnRef> BoundedMinAggregate::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(BoundedMinOptions options, BoundedMinOptions::from_bytes(bytes));
  return make_aggregate_fn<BoundedMinAggregate>(options);
}

// ---- bounded_max ----------------------------------------------------------------------------------

Id BoundedMaxAggregate::id() {
  static constinit IdCell cell{"tarnel.bounded_max"};
  return Id::intern_static(cell);
}

std::optional<DType> BoundedMaxAggregate::return_dtype(const Options&, const DType& input) {
  if (!min_max_supports_dtype(input)) return std::nullopt;
  return input.as_nullable();
}

std::optional<DType> BoundedMaxAggregate::partial_dtype(const Options&, const DType& input) {
  if (!min_max_supports_dtype(input)) return std::nullopt;
  return bounded_partial_dtype(input);
}

TarnelResult<void> BoundedMaxAggregate::merge_partial(State& state, Scalar partial) {
  // A null struct comes from a state that saw no value; it must not mark this one unknown.
  if (partial.is_null()) return ok();
  if (!partial.dtype().is_struct()) {
    return TarnelError::other(fmt::format("BoundedMax partial must be a struct, got {}", partial.dtype()));
  }
  const StructScalar fields = partial.as_struct();
  std::optional<Scalar> bound = fields.field_by_idx(0);
  if (!bound) return TarnelError::other("BoundedMax partial is missing its bound field");
  std::optional<Scalar> unknown = fields.field_by_idx(1);
  std::optional<bool> flag;
  // A flag that is absent, null or not boolean leaves `flag` empty and is rejected below, before
  // the state is touched.
  if (unknown && unknown->dtype().is_boolean()) flag = unknown->as_bool().value();
  if (!flag) return TarnelError::other("BoundedMax partial is missing its non-null unknown field");
  if (*flag) {
    state.mark_unknown();
  } else {
    state.merge_max(std::move(*bound));
  }
  return ok();
}

TarnelResult<void> BoundedMaxAggregate::accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<Scalar> value, chunk_extreme(chunk, ctx, true));
  if (!value) return ok();
  if (std::optional<std::span<const uint8_t>> bytes = value_bytes(*value); bytes && bytes->size() > state.max_bytes) {
    // The prefix is raised so that it sorts after the full value: with a limit of 3, "abcdef"
    // becomes "abd"; with a limit of 2, the bytes 01 ff ff become 02 00.
    const std::optional<std::vector<uint8_t>> upper = value->dtype().is_utf8()
                                                          ? truncate_utf8_upper_bound(*bytes, state.max_bytes)
                                                          : binary_upper_bound(*bytes, state.max_bytes);
    // No bound fits when, for instance, each byte of a binary prefix is ff. The whole state
    // becomes unknown, since a bound kept from other chunks could lie below this chunk's maximum.
    if (!upper) {
      state.mark_unknown();
      return ok();
    }
    value = bytes_scalar(value->dtype(), *upper);
  }
  state.merge_max(std::move(*value));
  return ok();
}

TarnelResult<Scalar> BoundedMaxAggregate::partial_scalar(const State& state) {
  const DType partial = bounded_partial_dtype(state.dtype);
  const DType nullable = state.dtype.as_nullable();
  // Tested before the empty bound: an unknown state has no bound either, and written as a null
  // struct it would be merged elsewhere as if it had seen no value.
  if (state.unknown) {
    return Scalar::struct_(partial, {Scalar::null(nullable), Scalar::boolean(true, Nullability::NonNullable)});
  }
  if (!state.bound) return Scalar::null(partial);
  TN_ASSIGN_OR_RETURN(Scalar bound, state.bound->cast(nullable));
  return Scalar::struct_(partial, {std::move(bound), Scalar::boolean(false, Nullability::NonNullable)});
}

TarnelResult<Scalar> BoundedMaxAggregate::final_scalar(const State& state) {
  const DType nullable = state.dtype.as_nullable();
  // Unknown and empty both end as null here; only the partial keeps them apart, so states to be
  // combined must be passed on as partials.
  if (state.unknown || !state.bound) return Scalar::null(nullable);
  return state.bound->cast(nullable);
}

AggregateAnswer BoundedMaxAggregate::answers(const Options& options, const AggregateFnRef& other) {
  return bounded_answers<BoundedMaxAggregate, MaxAggregate>(options.max_bytes, other);
}

TarnelResult<AggregateFnRef> BoundedMaxAggregate::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  // Only the options are stored in the bytes; if they cannot be read, the error is returned and no
  // function is made.
  TN_ASSIGN_OR_RETURN(BoundedMaxOptions options, BoundedMaxOptions::from_bytes(bytes));
  return make_aggregate_fn<BoundedMaxAggregate>(options);
}

}  // namespace tarnel
