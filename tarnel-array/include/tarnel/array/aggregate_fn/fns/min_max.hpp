#pragma once
// Minimum and maximum: the running states of "tarnel.min", "tarnel.max" and
// "tarnel.min_max", their merges, the per-form kernels that reduce one
// canonical array to a (min, max) pair, and `min_max`, the one routine through
// which the system asks for an array's extremes.
//
// Three rules run through all of it: a NaN is never ordered against other
// values (it is skipped with `skip_nans`, else it poisons the state for
// good); nulls are never candidates; a held value is replaced only by a
// strictly more extreme one, so ties keep the first seen.

#include <optional>
#include <span>

#include "tarnel/array/aggregate_fn/options.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

class PrimitiveArray;
class VarBinViewArray;
struct AggregateFnSession;

// The extremes of one array or partial: two non-null scalars.
struct MinMaxResult {
  Scalar min;
  Scalar max;

  // Two non-nullable primitive scalars of T, already ordered by the caller.
  template <NativePType T>
  static MinMaxResult from(T min, T max) {
    return {Scalar::primitive(min, Nullability::NonNullable), Scalar::primitive(max, Nullability::NonNullable)};
  }
  // A struct scalar of `min_max_dtype`: none when it is null; fields are
  // taken by position ("missing min field" / "missing max field" stop).
  static std::optional<MinMaxResult> from_scalar(const Scalar& scalar);
};

// The nullable struct {min, max}, both fields the input type made non-nullable.
DType min_max_dtype(const DType& dtype);

// The canonical quiet NaN of a float type, non-nullable; another primitive
// type stops with "NaN scalar requested for non-float dtype {}".
Scalar nan_scalar(const DType& dtype);

// A non-null scalar of a float type holding a NaN of any sign and payload.
bool is_nan_scalar(const Scalar& scalar);

// The larger (smaller) of two scalars, the held one on ties; none when their
// types differ beyond nullability or their values have no order.
std::optional<Scalar> partial_max(Scalar candidate, Scalar held);
std::optional<Scalar> partial_min(Scalar candidate, Scalar held);

// The running state of "tarnel.min" and "tarnel.max".
struct ExtremumState {
  std::optional<Scalar> current;
  DType dtype;
  bool skip_nans = true;

  bool is_nan() const;
  // Consume the candidate: a null is dropped, a NaN skipped or poisoning.
  void merge_min(Scalar candidate);
  void merge_max(Scalar candidate);
  // The held value cast to the nullable input type; the null of that type when empty.
  TarnelResult<Scalar> value_scalar() const;
};

// The running state of "tarnel.min_max": `min` and `max` are both set or both absent.
struct MinMaxState {
  std::optional<Scalar> min;
  std::optional<Scalar> max;
  DType dtype;
  bool skip_nans = true;

  // Only the minimum is examined: `set_nan` sets both.
  bool is_nan() const;
  void set_nan();
  void merge(std::optional<MinMaxResult> candidate);
  // The struct of `min_max_dtype`, or its null when nothing was seen.
  TarnelResult<Scalar> to_scalar() const;
};

// ---- Kernels over canonical forms ---------------------------------------------------
// The valid values' extremes of a primitive array, merged into the state.
TarnelResult<void> min_max_primitive(MinMaxState& state, const PrimitiveArray& array, ExecutionCtx& ctx);
// The signed extremes of a decimal array's valid values; a value outside the
// array's precision is an error.
TarnelResult<void> min_max_decimal(MinMaxState& state, const ArrayRef& array, ExecutionCtx& ctx);
// The bytewise extremes of a string or binary array's valid values.
TarnelResult<void> min_max_varbinview(MinMaxState& state, const VarBinViewArray& array, ExecutionCtx& ctx);
// A non-nullable Utf8 or Binary scalar of a copy of the bytes; other types stop
// ("cannot make Scalar from bytes with dtype {}").
Scalar scalar_from_bytes(const DType& dtype, std::span<const uint8_t> bytes);
// The state's fold of one columnar chunk, by its form.
TarnelResult<void> min_max_columnar(MinMaxState& state, const Columnar& chunk, ExecutionCtx& ctx);

// ---- The entry point ------------------------------------------------------------------------
// The extremes of the array's valid values: none for an empty or all-null
// array, an all-NaN float array with `skip_nans`, and types without an order
// (null, lists, structs, unions, variants). With `skip_nans` false a float
// array holding a NaN gives NaN for both. Extremes that skip NaN are cached as
// exact Min and Max statistics; NaN-aware answers never are.
TarnelResult<std::optional<MinMaxResult>> min_max(const ArrayRef& array, ExecutionCtx& ctx, bool skip_nans = true);

// ---- The aggregate functions ------------------------------------------------------------------
// After looking through list element types: Bool, Primitive, Decimal, Utf8, Binary or Extension.
bool min_max_supports_dtype(const DType& dtype);

// Shared by min and max, which differ only in which extreme they keep.
template <bool kMax>
struct ExtremumAggregate {
  using Options = NumericalAggregateOpts;
  using State = ExtremumState;

  static Id id();
  static std::optional<DType> return_dtype(const Options&, const DType& input);
  static std::optional<DType> partial_dtype(const Options& options, const DType& input) {
    return return_dtype(options, input);
  }
  static State empty_state(const Options& options, const DType& input) {
    return State{std::nullopt, input, options.skip_nans};
  }
  static bool is_saturated(const State& state) { return state.is_nan(); }
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  // The cached NaN count, and with none counted the cached extreme, for float
  // inputs that keep NaN.
  static TarnelResult<bool> try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx& ctx);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state) { return state.value_scalar(); }
  static AggregateAnswer answers(const Options& options, const AggregateFnRef& other);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options(const Options& options) {
    return std::optional<std::vector<uint8_t>>(options.serialize());
  }
  static TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

using MinAggregate = ExtremumAggregate<false>;
using MaxAggregate = ExtremumAggregate<true>;

struct MinMaxAggregate {
  using Options = NumericalAggregateOpts;
  using State = MinMaxState;

  static Id id();
  static std::optional<DType> return_dtype(const Options&, const DType& input);
  static std::optional<DType> partial_dtype(const Options& options, const DType& input) {
    return return_dtype(options, input);
  }
  static State empty_state(const Options& options, const DType& input) {
    return State{std::nullopt, std::nullopt, input, options.skip_nans};
  }
  static bool is_saturated(const State& state) { return state.is_nan(); }
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  static TarnelResult<bool> try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx& ctx);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
    return min_max_columnar(state, chunk, ctx);
  }
  static TarnelResult<Scalar> partial_scalar(const State& state) { return state.to_scalar(); }
  // No serialized form.
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options(const Options&) {
    return std::optional<std::vector<uint8_t>>();
  }
  static TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

}  // namespace tarnel
