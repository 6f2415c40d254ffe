// The sum's state, its accumulator hooks and the Sum statistic's entry point.
#include <bit>

#include <fmt/format.h>

#include "../../stats_util.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

using aggregate_fn_detail::exact_stat;
using aggregate_fn_detail::exact_stat_u64;

// Adds up bool, integer, float and decimal arrays in a total wider than most inputs. The input
// type picks the result type, which picks the kind of running total. Chunks then reach that total
// either directly or as partial scalars through merge_partial. An empty `current` means the sum
// overflowed: it is final, later input is ignored and the result is a null scalar. Float totals do
// not overflow to null, but their rounding depends on the order of additions, so several paths
// exist only to keep that order.
std::optional<DType> sum_dtype(const DType& input) {
  switch (input.kind()) {
    case DTypeKind::Bool:
      return DType::primitive(PType::U64, Nullability::Nullable);
    case DTypeKind::Primitive: {
      const PType p = input.as_ptype();
      // Every integer widens to 64 bits of its own signedness, so an i8 array sums as I64; what is
      // left, the floats, sums as F64.
      const PType out = ptype_is_unsigned_int(p) ? PType::U64 : ptype_is_signed_int(p) ? PType::I64 : PType::F64;
      return DType::primitive(out, Nullability::Nullable);
    }
    case DTypeKind::Decimal: {
      const DecimalDType d = input.as_decimal();
      // Ten more digits leave room for about 10^10 values of full size before the precision is
      // exceeded. The cap is the widest precision for_dtype accepts: 20 becomes 30, while 70
      // becomes 76 and gains only six digits.
      const uint8_t precision = static_cast<uint8_t>(std::min<int>(d.precision() + 10, 76));
      return DType::decimal(DecimalDType(precision, d.scale()), Nullability::Nullable);
    }
    default:
      return std::nullopt;
  }
}

// Takes the result type from sum_dtype, not the input type. The alternative chosen here stays for
// the whole sum, and the accumulate paths look it up by type, so the two functions must agree on
// each kind.
SumState SumState::for_dtype(const DType& sum_dtype) {
  if (sum_dtype.is_primitive()) {
    const PType p = sum_dtype.as_ptype();
    if (ptype_is_unsigned_int(p)) return SumState{uint64_t{0}};
    if (ptype_is_signed_int(p)) return SumState{int64_t{0}};
    return SumState{0.0};
  }
  if (sum_dtype.is_decimal()) {
    const DecimalDType d = sum_dtype.as_decimal();
    if (d.precision() > 76) {
      TN_UNREACHABLE("precision larger than 76 is invalid found precision {}", d.precision());
    }
    // The zero already has the storage width that belongs to the precision, and add_partial
    // returns to that width after each addition.
    return SumState{Decimal{d, DecimalValue::zero(decimal_type_for_precision(d.precision()))}};
  }
  tarnel_panic(TarnelError::other("Unsupported sum type"));
}

TarnelError decimal_return_dtype_error() { return TarnelError::other("Expected decimal return dtype"); }

// An overflowed sum becomes a null of the return type. The other results are nullable too, so the
// type does not depend on whether the sum overflowed.
Scalar SumPartial::to_scalar() const {
  if (!current) return Scalar::null(return_dtype.as_nullable());
  return std::visit(
      [&]<class T>(const T& total) -> Scalar {
        if constexpr (std::is_same_v<T, SumState::Decimal>) {
          if (!return_dtype.is_decimal()) tarnel_expect_failed("return dtype must be decimal");
          return Scalar::decimal(total.total, total.dtype, Nullability::Nullable);
        } else {
          return Scalar::primitive(total, Nullability::Nullable);
        }
      },
      current->total);
}

// ---- Combining partial sums ----------------------------------------------------------------

namespace {

// Adds one partial total; false when the sum overflowed.
bool add_partial(SumState& state, const Scalar& partial) {
  return std::visit(
      [&]<class T>(T& total) -> bool {
        if constexpr (std::is_same_v<T, SumState::Decimal>) {
          const DecimalValue value =
              tarnel_expect(partial.as_decimal().value(), "checked non-null");
          std::optional<DecimalValue> next = total.total.checked_add(value);
          // Two limits apply: the addition must fit the integer type, and the result must fit the
          // declared digits. With precision 3, 999 + 1 fits the integer but needs four digits, so
          // it counts as overflow.
          if (!next || !next->fits_in_precision(total.dtype.precision())) return false;
          total.total = *next->to_width(decimal_type_for_precision(total.dtype.precision()));
          return true;
        } else {
          const T value = tarnel_expect(partial.as_primitive().typed_value<T>(), "checked non-null");
          if constexpr (std::is_same_v<T, double>) {
            total += value;
            return true;
          } else {
            T next;
            // The sum goes to a separate variable, so a failed addition leaves the total as it
            // was.
            if (__builtin_add_overflow(total, value, &next)) return false;
            total = next;
            return true;
          }
        }
      },
      state.total);
}

bool is_nan_total(const SumState& state) {
  const double* total = std::get_if<double>(&state.total);
  // NaN is the only value that differs from itself; integer and decimal totals give a null pointer
  // and are never NaN.
  return total != nullptr && *total != *total;
}

// The partial sum of a constant chunk, or none when it adds nothing.
TarnelResult<std::optional<Scalar>> constant_partial(const SumPartial& state, const Scalar& scalar, uint64_t n) {
  if (state.skip_nans && is_nan_scalar(scalar)) return std::optional<Scalar>();
  // No partial is different from a null partial: the first leaves the total alone, while
  // merge_partial takes the second as overflow and ends the sum.
  if (n == 0 || scalar.is_null()) return std::optional<Scalar>();
  const DType& ret = state.return_dtype;
  switch (scalar.dtype().kind()) {
    case DTypeKind::Bool: {
      const bool value = tarnel_expect(scalar.as_bool().value(), "Expected non-null bool scalar for sum");
      if (!value) return std::optional<Scalar>();
      // Each true row counts as one, so 300 rows of true give the partial 300.
      return std::optional<Scalar>(Scalar::primitive(n, Nullability::Nullable));
    }
    case DTypeKind::Primitive: {
      const PValue value = tarnel_expect(scalar.as_primitive().pvalue(), "Expected non-null primitive scalar for sum");
      if (!ret.is_primitive()) {
        return TarnelError::other(fmt::format("Unexpected return dtype for primitive sum: {}", ret));
      }
      switch (ret.as_ptype()) {
        case PType::U64: {
          TN_ASSIGN_OR_RETURN(uint64_t v, value.cast_u64());
          uint64_t product;
          // A product that does not fit is reported as null, not as an error: 2^40 over 2^24 rows
          // is 2^64, one more than U64 can hold.
          if (__builtin_mul_overflow(v, n, &product)) return std::optional<Scalar>(Scalar::null(ret));
          return std::optional<Scalar>(Scalar::primitive(product, Nullability::Nullable));
        }
        case PType::I64: {
          TN_ASSIGN_OR_RETURN(int64_t v, value.cast_i64());
          int64_t product;
          // The row count is tested before the cast, which would turn a count above INT64_MAX
          // negative and give a product of the wrong sign.
          if (n > static_cast<uint64_t>(INT64_MAX) || __builtin_mul_overflow(v, static_cast<int64_t>(n), &product)) {
            return std::optional<Scalar>(Scalar::null(ret));
          }
          return std::optional<Scalar>(Scalar::primitive(product, Nullability::Nullable));
        }
        default:
          return TarnelError::other(fmt::format("Unexpected return dtype for primitive sum: {}", ret));
      }
    }
    case DTypeKind::Decimal: {
      const DecimalValue value =
          tarnel_expect(scalar.as_decimal().value(), "Expected non-null decimal scalar for sum");
      if (!ret.is_decimal()) return decimal_return_dtype_error();
      const DecimalDType result = ret.as_decimal();
      // The product is held to the result's precision, not the input's. The scale needs no change,
      // because the row count is a whole number and sum_dtype keeps the input's scale.
      std::optional<DecimalValue> product = value.checked_mul(DecimalValue(static_cast<__int128>(n)));
      if (!product || !product->fits_in_precision(result.precision())) {
        return std::optional<Scalar>(Scalar::null(ret));
      }
      TN_ASSIGN_OR_RETURN(DecimalValue fitted, DecimalValue::from_i256(product->to_i256(), result));
      TN_ASSIGN_OR_RETURN(Scalar total, Scalar::try_decimal(fitted, result, Nullability::Nullable));
      return std::optional<Scalar>(std::move(total));
    }
    default:
      return TarnelError::other(fmt::format("Unsupported constant type for sum: {}", scalar.dtype()));
  }
}

// A constant float added row by row, as the same values in any other form
// are: its value times the rows would round otherwise.
void add_constant_float(double& total, const Scalar& scalar, uint64_t n, bool skip_nans) {
  if (scalar.is_null() || (skip_nans && is_nan_scalar(scalar))) return;
  const double value = tarnel_expect(scalar.as_primitive().pvalue(), "checked non-null").cast_f64();
  double t = total;
  if (value == 0.0) {
    if (n > 0) t += value;  // every addition after the first leaves it as it is
  } else {
    // The loop ends early once the total is NaN, since no further addition can change it.
    for (uint64_t i = 0; i < n && t == t; ++i) t += value;
  }
  total = t;
}

// The number of rows that are both valid and true.
TarnelResult<uint64_t> count_true_valid(const BoolArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(array.validity(), array.len(), ctx));
  if (valid.all_false()) return uint64_t{0};
  const BitBuffer bits = array.bit_buffer();
  // Without nulls the bits can be counted whole; otherwise only the valid runs are counted,
  // because the bit under a null row may be set.
  if (valid.all_true()) return bits.true_count();
  uint64_t count = 0;
  for (const MaskSlice& run : valid.values()->slices()) count += bits.true_count_range(run.first, run.second);
  return count;
}

// The valid values of a decimal array added into the total; true on overflow.
TarnelResult<bool> accumulate_decimal(SumState::Decimal& total, const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, DecimalArray::validity(array));
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(validity, array.len(), ctx));
  if (valid.all_false()) return false;
  const DecimalData& data = array.data<Decimal>();
  const ByteBuffer* host = data.values.as_host();
  if (host == nullptr) tarnel_stop("expected host buffer");
  // The byte count follows from the rows and the storage width: 1000 rows of 16 bytes need 16000.
  // The buffer may be longer, and the tail is cut off below so that it is not summed.
  const uint64_t bytes = array.len() * decimal_type_byte_width(data.values_type);
  TN_ASSERT(bytes <= host->len(), "values.len() == validity.len()");
  const std::span<const uint8_t> values = host->as_slice().first(bytes);
  if (valid.all_true()) return sum_decimal_chunk(total, data.values_type, values, nullptr);
  // Decimals pass the validity bits down with the full values instead of splitting them into runs;
  // a null pointer, as above, means that every row is valid.
  return sum_decimal_chunk(total, data.values_type, values, &valid.values()->bit_buffer());
}

}  // namespace

// ---- The aggregate ------------------------------------------------------------------------------

Id SumAggregate::id() {
  static constinit IdCell cell{"tarnel.sum"};
  return Id::intern_static(cell);
}

SumPartial SumAggregate::empty_state(const Options& options, const DType& input) {
  // The accumulator is only made for inputs the sum accepts.
  std::optional<DType> sum_type = sum_dtype(input);
  if (!sum_type) tarnel_panic(TarnelError::other(fmt::format("Unsupported sum dtype: {}", input)));
  DType ret = std::move(*sum_type);
  SumState zero = SumState::for_dtype(ret);
  return SumPartial{std::move(zero), std::move(ret), options.skip_nans};
}

// Nothing added later can change a saturated sum: an overflowed one ignores its input, and a NaN
// total stays NaN.
bool SumAggregate::is_saturated(const State& state) { return !state.current || is_nan_total(*state.current); }

// Float addition is not associative, so a chunk summed apart may round differently. With a total
// of 0.1 and rows 0.2 and 0.3, adding row by row gives 0.6000000000000001, but adding the partial
// 0.5 gives 0.6. Only a total of positive zero, tested by its bits, makes both ways agree.
// Integer, decimal and overflowed states accept partials at any time.
bool SumAggregate::takes_partials(const State& state) {
  const double* total = state.current ? std::get_if<double>(&state.current->total) : nullptr;
  return total == nullptr || std::bit_cast<uint64_t>(*total) == 0;
}

// Null stands for an overflow in the partial, so it ends the whole sum. The null test comes before
// the look at `current`, and add_partial relies on it when it unwraps the value.
TarnelResult<void> SumAggregate::merge_partial(State& state, Scalar partial) {
  if (partial.is_null()) {
    state.current.reset();
    return ok();
  }
  if (!state.current) return ok();
  if (!add_partial(*state.current, partial)) state.current.reset();
  return ok();
}

// Tries to answer a batch from its cached statistics, for float totals that keep NaN. True means
// the batch has been added; each false is returned before the state is touched, so the batch can
// still be summed in full.
TarnelResult<bool> SumAggregate::try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx&) {
  if (state.skip_nans || !state.current || !std::holds_alternative<double>(state.current->total)) return false;
  TN_ASSIGN_OR_RETURN(std::optional<uint64_t> nan_count, exact_stat_u64(batch, Stat::NaNCount));
  // The cached sum may have been made with NaN left out, as sum() does, so it can be used only
  // when the batch is known to have no NaN.
  if (!nan_count) return false;
  if (*nan_count > 0) {
    // One NaN decides the result, so neither the values nor the earlier total are needed.
    state.current->total = std::bit_cast<double>(uint64_t{0x7ff8000000000000});
    return true;
  }
  std::optional<Scalar> cached = exact_stat(batch, Stat::Sum);
  if (!cached || !takes_partials(state)) return false;
  if (cached->dtype() != state.return_dtype) {
    TN_ASSIGN_OR_RETURN(cached, cached->cast(state.return_dtype));
  }
  TN_TRY(merge_partial(state, std::move(*cached)));
  return true;
}

TarnelResult<void> SumAggregate::accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx) {
  if (!state.current) return ok();
  const ArrayRef& array = chunk.array();
  if (chunk.is_constant()) {
    // Float constants branch off before constant_partial, which multiplies and has no case for an
    // F64 result.
    if (double* total = std::get_if<double>(&state.current->total)) {
      add_constant_float(*total, array.data<Constant>().scalar, array.len(), state.skip_nans);
      return ok();
    }
    TN_ASSIGN_OR_RETURN(std::optional<Scalar> partial,
                        constant_partial(state, array.data<Constant>().scalar, array.len()));
    if (partial) TN_TRY(merge_partial(state, std::move(*partial)));
    return ok();
  }
  Canonical canonical = tarnel_expect(chunk.canonical(), "a columnar chunk that is not constant is canonical");
  switch (canonical.kind()) {
    case CanonicalKind::Bool: {
      uint64_t* total = std::get_if<uint64_t>(&state.current->total);
      if (total == nullptr) tarnel_stop("expected unsigned sum state for bool input");
      TN_ASSIGN_OR_RETURN(uint64_t count, count_true_valid(std::move(canonical).into_bool(), ctx));
      // On overflow the wrapped value is written into the total, but the reset discards it at
      // once.
      if (__builtin_add_overflow(*total, count, total)) state.current.reset();
      return ok();
    }
    case CanonicalKind::Primitive: {
      TN_ASSIGN_OR_RETURN(bool overflowed,
                          accumulate_primitive(*state.current, std::move(canonical).into_primitive(), ctx,
                                               state.skip_nans));
      if (overflowed) state.current.reset();
      return ok();
    }
    case CanonicalKind::Decimal: {
      auto* total = std::get_if<SumState::Decimal>(&state.current->total);
      if (total == nullptr) tarnel_stop("expected decimal sum state for decimal input");
      TN_ASSIGN_OR_RETURN(bool overflowed, accumulate_decimal(*total, array, ctx));
      if (overflowed) state.current.reset();
      return ok();
    }
    default:
      return TarnelError::other(fmt::format("Unsupported canonical type for sum: {}", array.dtype()));
  }
}

TarnelResult<AggregateFnRef> SumAggregate::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(NumericalAggregateOpts options, NumericalAggregateOpts::decode(bytes));
  return make_aggregate_fn<SumAggregate>(options);
}

// ---- The entry point ------------------------------------------------------------------------------

TarnelResult<Scalar> sum(const ArrayRef& array, ExecutionCtx& ctx) {
  if (std::optional<Scalar> cached = exact_stat(array, Stat::Sum)) return std::move(*cached);
  // The true is skip_nans, so this statistic leaves NaN values out.
  TN_ASSIGN_OR_RETURN(auto accumulator, try_new_accumulator<SumAggregate>(NumericalAggregateOpts{true}, array.dtype()));
  TN_TRY(accumulator->accumulate(array, ctx));
  TN_ASSIGN_OR_RETURN(Scalar total, accumulator->finish());
  // An overflowed sum is not cached, so the next call computes it again.
  if (!total.is_null()) aggregate_fn_detail::store_exact(array, Stat::Sum, total);
  return total;
}

}  // namespace tarnel
