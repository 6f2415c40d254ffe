// The states of the extremum aggregates and the merges behind them.
#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/float_order.hpp"

namespace tarnel {

namespace {

// Holds the merge rules behind the min, max and min_max aggregates, and the conversions between
// their states and scalars. Each state starts empty and takes candidates one at a time: nulls or
// absent results change nothing, NaN is dropped or takes over depending on skip_nans, and other
// values are compared with the held one. The comparison helpers return nothing for incomparable
// values, which the merges treat as a broken invariant and panic on. An empty state converts to a
// null scalar.
const FieldNames& min_max_names() {
  static const FieldNames names{"min", "max"};
  return names;
}

}  // namespace

// A null struct means no extremes were found. A struct lacking either field is a programming error
// and panics.
std::optional<MinMaxResult> MinMaxResult::from_scalar(const Scalar& scalar) {
  if (scalar.is_null()) return std::nullopt;
  const StructScalar fields = scalar.as_struct();
  std::optional<Scalar> min = fields.field_by_idx(0);
  if (!min) tarnel_panic(TarnelError::assertion_failed("missing min field"));
  std::optional<Scalar> max = fields.field_by_idx(1);
  if (!max) tarnel_panic(TarnelError::assertion_failed("missing max field"));
  return MinMaxResult{std::move(*min), std::move(*max)};
}

// The fields are non-nullable because both extremes exist or neither does; the absent case is a
// null of the whole struct.
DType min_max_dtype(const DType& dtype) {
  const DType field = dtype.as_nonnullable();
  return DType::struct_(StructFields::from_dtypes(min_max_names(), {field, field}), Nullability::Nullable);
}

// Builds NaN from fixed bits, so the result does not depend on the sign or payload of the NaN in
// the data. The caller must pass a float dtype; any other primitive type panics.
Scalar nan_scalar(const DType& dtype) {
  const PType ptype = dtype.as_ptype();
  switch (ptype) {
    case PType::F16:
      return Scalar::primitive(f16::from_bits(0x7e00), Nullability::NonNullable);
    case PType::F32:
      return Scalar::primitive(std::bit_cast<float>(uint32_t{0x7fc00000}), Nullability::NonNullable);
    case PType::F64:
      return Scalar::primitive(std::bit_cast<double>(uint64_t{0x7ff8000000000000}), Nullability::NonNullable);
    default:
      tarnel_panic(TarnelError::other(fmt::format("NaN scalar requested for non-float dtype {}", dtype)));
  }
}

bool is_nan_scalar(const Scalar& scalar) {
  if (!scalar.dtype().is_float() || scalar.is_null()) return false;
  const PValue* value = scalar.value()->get_if<PValue>();
  if (value == nullptr) return false;
  return value->visit([]<class T>(T v) {
    if constexpr (NativeFloat<T>) {
      return is_nan_value(v);
    } else {
      return false;
    }
  });
}

// On a tie the held value stays: candidate 5 against held 5 returns the held one. Both arguments
// are consumed, so a caller must store the result back.
std::optional<Scalar> partial_max(Scalar candidate, Scalar held) {
  const std::partial_ordering order = candidate.partial_cmp(held);
  if (order == std::partial_ordering::unordered) return std::nullopt;
  return order == std::partial_ordering::greater ? std::move(candidate) : std::move(held);
}

std::optional<Scalar> partial_min(Scalar candidate, Scalar held) {
  const std::partial_ordering order = candidate.partial_cmp(held);
  if (order == std::partial_ordering::unordered) return std::nullopt;
  return order == std::partial_ordering::less ? std::move(candidate) : std::move(held);
}

// ---- ExtremumState -------------------------------------------------------------------

bool ExtremumState::is_nan() const { return dtype.is_float() && current && is_nan_scalar(*current); }

namespace {

template <bool kMax>
void merge_extreme(ExtremumState& state, Scalar candidate) {
  if (candidate.is_null()) return;
  // With NaN kept, it is sticky: once NaN is held, a later candidate of 3 leaves it NaN. With NaN
  // skipped, a NaN candidate leaves the state as it was. Handling this first keeps NaN away from
  // the comparison below, where it would be unordered and panic.
  if (is_nan_scalar(candidate) || state.is_nan()) {
    if (!state.skip_nans) state.current = nan_scalar(state.dtype);
    return;
  }
  if (!state.current) {
    state.current = std::move(candidate);
    return;
  }
  // The held value is moved out here, so current must be assigned again before returning.
  std::optional<Scalar> kept = kMax ? partial_max(std::move(candidate), std::move(*state.current))
                                    : partial_min(std::move(candidate), std::move(*state.current));
  if (!kept) tarnel_panic(TarnelError::assertion_failed(kMax ? "incomparable max scalars" : "incomparable min scalars"));
  state.current = std::move(kept);
}

}  // namespace

void ExtremumState::merge_min(Scalar candidate) { merge_extreme<false>(*this, std::move(candidate)); }
void ExtremumState::merge_max(Scalar candidate) { merge_extreme<true>(*this, std::move(candidate)); }

TarnelResult<Scalar> ExtremumState::value_scalar() const {
  const DType nullable = dtype.as_nullable();
  if (!current) return Scalar::null(nullable);
  // The held value may be non-nullable, as nan_scalar's is, so it is cast to the nullable result
  // type.
  return current->cast(nullable);
}

// ---- MinMaxState ------------------------------------------------------------------------

bool MinMaxState::is_nan() const { return dtype.is_float() && min && is_nan_scalar(*min); }

void MinMaxState::set_nan() {
  Scalar nan = nan_scalar(dtype);
  min = nan;
  max = std::move(nan);
}

// Merges both sides as a pair. Holding (2, 7) and merging (1, 5) gives (1, 7).
void MinMaxState::merge(std::optional<MinMaxResult> candidate) {
  if (!candidate) return;
  // A NaN on either side of the candidate, or one already held, decides both sides before any
  // comparison.
  if (is_nan_scalar(candidate->min) || is_nan_scalar(candidate->max) || is_nan()) {
    if (!skip_nans) set_nan();
    return;
  }
  if (!min) {
    min = std::move(candidate->min);
  } else {
    std::optional<Scalar> kept = partial_min(std::move(candidate->min), std::move(*min));
    if (!kept) tarnel_panic(TarnelError::assertion_failed("incomparable min scalars"));
    min = std::move(kept);
  }
  if (!max) {
    max = std::move(candidate->max);
  } else {
    std::optional<Scalar> kept = partial_max(std::move(candidate->max), std::move(*max));
    if (!kept) tarnel_panic(TarnelError::assertion_failed("incomparable max scalars"));
    max = std::move(kept);
  }
}

TarnelResult<Scalar> MinMaxState::to_scalar() const {
  const DType struct_dtype = min_max_dtype(dtype);
  // A pair is reported only when both sides are present; otherwise the whole struct is null.
  if (!min || !max) return Scalar::null(struct_dtype);
  // Held values may carry the nullable type of a partial they came from.
  const DType field = dtype.as_nonnullable();
  TN_ASSIGN_OR_RETURN(Scalar lo, min->cast(field));
  TN_ASSIGN_OR_RETURN(Scalar hi, max->cast(field));
  return Scalar::struct_(struct_dtype, {std::move(lo), std::move(hi)});
}

}  // namespace tarnel
