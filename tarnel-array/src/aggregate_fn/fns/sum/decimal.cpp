// Decimal sums: one instance per pair of input and total storage widths, so
// every inner loop adds integers of one fixed width with an overflow test.
#include "tarnel/array/aggregate_fn/fns/sum.hpp"

namespace tarnel {

bool sum_decimal_chunk(SumState::Decimal& state, DecimalType input, std::span<const uint8_t> values,
                       const BitBuffer* validity) {
  const uint8_t precision = state.dtype.precision();
  std::optional<DecimalValue> next = match_each_decimal_type(state.total.decimal_type(), [&]<class Total>() {
    // The running total always fits its own width.
    const Total total = state.total.get<Total>();
    return match_each_decimal_type(input, [&]<class In>() {
      const std::span<const In> typed(reinterpret_cast<const In*>(values.data()), values.size() / sizeof(In));
      return sum_decimal_values<Total, In>(total, typed, validity, precision);
    });
  });
  if (!next) return true;
  state.total = *next;
  return false;
}

}  // namespace tarnel
