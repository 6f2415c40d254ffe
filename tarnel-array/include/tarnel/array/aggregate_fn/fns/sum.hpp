#pragma once
// The sum aggregate "tarnel.sum": the running total, the per-form additions
// and `sum`, the entry point of the Sum statistic. Integer and decimal sums
// are exact or null: a total that leaves its type makes the sum null (never
// an error) and later chunks are ignored. Float sums are strictly sequential
// IEEE double additions; `skip_nans` leaves NaN values out.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "tarnel/array/aggregate_fn/options.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/utils/f16.hpp"

namespace tarnel {

class GroupRanges;
class Mask;
class PrimitiveArray;
struct AggregateFnSession;

// The sum's result type, always nullable: u64 for Bool and unsigned
// integers, i64 for signed ones, f64 for floats, Decimal(min(p + 10, 76), s)
// for Decimal(p, s); none for every other type.
std::optional<DType> sum_dtype(const DType& input);

// The running total, of the kind its result type chooses.
struct SumState {
  struct Decimal {
    DecimalDType dtype;  // the result's: its precision bounds the total
    DecimalValue total;  // in the storage width of that precision
  };
  std::variant<uint64_t, int64_t, double, Decimal> total;

  // The zero of the result type's kind; any other type is a programming
  // error ("Unsupported sum type").
  static SumState for_dtype(const DType& sum_dtype);
};

// Adds the valid values of a primitive array: true when an integer addition
// overflowed (the caller then drops the state). A state kind that does not
// match the input's class stops the program.
TarnelResult<bool> accumulate_primitive(SumState& state, const PrimitiveArray& array, ExecutionCtx& ctx,
                                        bool skip_nans);

// Adds half-precision values in order, each widened exactly to f64.
void sum_f16_into_f64(double& total, std::span<const f16> values, bool skip_nans);

// Adds the values (of input width In) whose bit is set (all when `validity`
// is null) to `total` (of width Total), each addition overflow-tested; the
// finished total must lie within `precision`. None on either failure.
template <DecimalNative Total, DecimalNative In>
std::optional<DecimalValue> sum_decimal_values(Total total, std::span<const In> values, const BitBuffer* validity,
                                               uint8_t precision);

// `sum_decimal_values` for input values of width `input` held in `values`,
// added into the state's total. True when the sum overflowed its width or
// its precision (the caller then drops the state).
bool sum_decimal_chunk(SumState::Decimal& state, DecimalType input, std::span<const uint8_t> values,
                       const BitBuffer* validity);

// "Expected decimal return dtype" (kind Other).
TarnelError decimal_return_dtype_error();

// The state of one sum accumulator: absent once the total overflowed.
struct SumPartial {
  std::optional<SumState> current;
  DType return_dtype;
  bool skip_nans = true;

  // The total as a nullable scalar of the result type; null when overflowed.
  Scalar to_scalar() const;
};

struct SumAggregate {
  using Options = NumericalAggregateOpts;
  using State = SumPartial;

  static Id id();
  static std::optional<DType> return_dtype(const Options&, const DType& input) { return sum_dtype(input); }
  static std::optional<DType> partial_dtype(const Options&, const DType& input) { return sum_dtype(input); }
  static State empty_state(const Options& options, const DType& input);
  // Overflowed, or a float total that is NaN.
  static bool is_saturated(const State& state);
  // A float total takes a partial of some rows only while it is +0.0: there
  // the partial, a sum of those rows from +0.0, is what adding them one by one
  // gives; elsewhere it would round differently, by where the rows were cut.
  static bool takes_partials(const State& state);
  // A null partial makes the sum overflowed; others add with the overflow rules.
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  // For float sums that keep NaN: the cached NaN count, then the cached Sum.
  static TarnelResult<bool> try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx& ctx);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state) { return state.to_scalar(); }
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options(const Options& options) {
    return std::optional<std::vector<uint8_t>>(options.serialize());
  }
  static TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

// The sum of the array's valid values with NaN left out, typed by the sum's
// result type; null when it overflowed. Answered from, and stored as, the
// exact Sum statistic (a null sum is not stored).
TarnelResult<Scalar> sum(const ArrayRef& array, ExecutionCtx& ctx);

// One sum per group of the elements, as a nullable array of the result type:
// a null group is null, an empty or all-null group 0, an integer group whose
// total leaves its type null.
TarnelResult<ArrayRef> grouped_sum_primitive(const PrimitiveArray& elements, const GroupRanges& ranges,
                                             const Mask& group_validity, ExecutionCtx& ctx, bool skip_nans);

// ---- Template definitions ----------------------------------------------------------------

namespace sum_detail {

// Two's complement conversion: sign extension when widening, the low bits when narrowing.
template <DecimalNative To, DecimalNative From>
constexpr To convert(const From& value) noexcept {
  if constexpr (std::is_same_v<To, From>) {
    return value;
  } else if constexpr (std::is_same_v<To, i256>) {
    return i256(value);
  } else if constexpr (std::is_same_v<From, i256>) {
    return static_cast<To>(value.as_i128_wrapping());
  } else {
    return static_cast<To>(value);
  }
}

// a + b, or none when the exact sum does not fit T.
template <DecimalNative T>
constexpr std::optional<T> checked_add(const T& a, const T& b) noexcept {
  if constexpr (std::is_same_v<T, i256>) {
    return a.checked_add(b);
  } else {
    T out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
  }
}

}  // namespace sum_detail

template <DecimalNative Total, DecimalNative In>
std::optional<DecimalValue> sum_decimal_values(Total total, std::span<const In> values, const BitBuffer* validity,
                                               uint8_t precision) {
  if (validity == nullptr) {
    for (const In& v : values) {
      std::optional<Total> next = sum_detail::checked_add(total, sum_detail::convert<Total>(v));
      if (!next) return std::nullopt;
      total = *next;
    }
  } else {
    TN_ASSERT(validity->len() == values.size(), "validity.len() == values.len()");
    uint64_t i = 0;
    for (const bool valid : validity->iter()) {
      // The value is read either way; the bit selects it or zero.
      const Total addend = valid ? sum_detail::convert<Total>(values[i]) : Total{};
      ++i;
      std::optional<Total> next = sum_detail::checked_add(total, addend);
      if (!next) return std::nullopt;
      total = *next;
    }
  }
  const DecimalValue result(total);
  if (!result.fits_in_precision(precision)) return std::nullopt;
  return result;
}

}  // namespace tarnel
