// The primitive between kernel: order per type, bit layout, validity.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../../scalar_fn/fns/zip/value_columns.hpp"
#include "tarnel/array/arrays/primitive/primitive_between.hpp"

namespace tarnel {
namespace {

using test::Bools;
using test::bools_of;

constexpr Strictness S = Strictness::Strict;
constexpr Strictness N = Strictness::NonStrict;

// The bound has one row whatever the length of the array it is compared with; the tests below pass
// it next to arrays of two and three rows, so the kernel takes its value and not its length.
template <class T>
ArrayRef constant(T value) {
  return ConstantArray::make(Scalar::from(value), 1);
}

// Runs the kernel with both bounds as constants of the array's own length and type, and turns the
// answer into a list of optional bools that a test can compare directly.
template <class T>
Bools between(std::vector<T> values, T lo, T hi, Strictness ls, Strictness us) {
  const PrimitiveArray array = PrimitiveArray::from_values<T>(std::span<const T>(values), Validity::non_nullable());
  const uint64_t n = values.size();
  // Two unwraps are needed: the outer value() is the success or error result, the inner one the
  // optional that stays empty when the kernel declines the bounds.
  const ArrayRef answer = primitive_between(array, ConstantArray::make(Scalar::from(lo), n),
                                            ConstantArray::make(Scalar::from(hi), n), BetweenOptions{ls, us})
                              .value()
                              .value();
  return bools_of(answer);
}

TEST(PrimitiveBetween, OrdersEachTypeByItsOwnRules) {
  // Strictness pairs and bound orders.
  EXPECT_EQ(between<int32_t>({1, 2, 3, 4}, 2, 3, N, N), (Bools{false, true, true, false}));
  // A strict lower bound drops 2, since 2 < 2 is false, while 3 stays because the upper bound
  // still admits equality.
  EXPECT_EQ(between<int32_t>({1, 2, 3, 4}, 2, 3, S, N), (Bools{false, false, true, false}));
  EXPECT_EQ(between<int32_t>({1, 2, 3, 4}, 2, 3, N, S), (Bools{false, true, false, false}));
  EXPECT_EQ(between<int32_t>({1, 2, 3, 4}, 2, 3, S, S), (Bools{false, false, false, false}));
  // Reversed bounds are neither swapped nor an error: no value is both at least 3 and at most 1,
  // so every row is false.
  EXPECT_EQ(between<int32_t>({1, 2, 3}, 3, 1, N, N), (Bools{false, false, false}));
  EXPECT_EQ(between<int32_t>({1, 2, 3}, 2, 2, N, N), (Bools{false, true, false}));
  // Signed and unsigned order without widening.
  EXPECT_EQ(between<int8_t>({-128, -1, 0, 127}, -1, 0, N, N), (Bools{false, true, true, false}));
  // Read as signed bytes, 128 and 255 would become -128 and -1 and fall below the lower bound 0.
  EXPECT_EQ(between<uint8_t>({0, 128, 255}, 0, 255, N, N), (Bools{true, true, true}));
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(between<uint64_t>({top, 0}, uint64_t{1} << 63, top, N, N), (Bools{true, false}));
}

TEST(PrimitiveBetween, FloatsUseTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Total order puts -0.0 just below 0.0, so a lower bound of 0.0 excludes it; the ordinary >=
  // operator would treat the two zeros as equal and accept both.
  EXPECT_EQ(between<double>({-0.0, 0.0}, 0.0, 1.0, N, N), (Bools{false, true}));
  EXPECT_EQ(between<double>({-0.0, 0.0}, -0.0, 1.0, N, N), (Bools{true, true}));
  EXPECT_EQ(between<double>({0.0}, -1.0, -0.0, N, N), (Bools{false}));
  EXPECT_EQ(between<double>({nan, inf}, -inf, inf, N, N), (Bools{false, true}));
  // Positive NaN sorts above infinity and equals itself here, so as an inclusive upper bound it
  // admits both rows. Ordinary comparisons with NaN would make both false.
  EXPECT_EQ(between<double>({nan, inf}, -inf, nan, N, N), (Bools{true, true}));
  // The sign bit counts: negative NaN sorts below negative infinity and so fails the lower bound.
  EXPECT_EQ(between<double>({-nan}, -inf, inf, N, N), (Bools{false}));
  const f16 one = f16::from_f32(1.0f);
  EXPECT_EQ(between<f16>({one}, f16::from_f32(0.5f), one, N, N), (Bools{true}));
  EXPECT_EQ(between<f16>({one}, f16::from_f32(0.5f), one, N, S), (Bools{false}));
}

TEST(PrimitiveBetween, PacksBitsAndZeroesThePadding) {
  // The lengths sit on and around multiples of 64, where a partly filled last word begins or ends.
  for (uint64_t n : {1u, 63u, 64u, 65u, 128u, 129u}) {
    std::vector<int64_t> values(n);
    // Values run from 0 to at most 128, inside the bounds 0 and 1000 used below, so every row's
    // bit must be set and true_count must equal n.
    for (uint64_t i = 0; i < n; ++i) values[i] = static_cast<int64_t>(i);
    const PrimitiveArray array = PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(values),
                                                                      Validity::non_nullable());
    const ArrayRef result = between_values<int64_t>(array, 0, 1000, Nullability::NonNullable, N, S);
    const BitBuffer bits = BoolArray::from_array(result)->bit_buffer();
    EXPECT_EQ(bits.len(), n);
    // The buffer is sized in whole bytes, not 64-bit words: 65 rows take (65 + 7) / 8 = 9 bytes.
    EXPECT_EQ(bits.buffer().len(), (n + 7) / 8) << n;
    EXPECT_EQ(bits.true_count(), n);
    // Row i is bit i % 8 of byte i / 8, lowest bit first. For n = 65 this checks bits 65 to 71;
    // for 64 and 128 there is no padding and the loop does not run.
    for (uint64_t i = n; i < bits.buffer().len() * 8; ++i) {
      EXPECT_FALSE((bits.buffer()[i / 8] >> (i % 8)) & 1) << "bit " << i << " of " << n;
    }
  }
}

TEST(PrimitiveBetween, KeepsTheArrayValidityAndWidensNullability) {
  const ArrayRef holes = test::column<int32_t>({1, std::nullopt, 3});
  const PrimitiveArray array = *PrimitiveArray::from_array(holes);
  const ArrayRef answer =
      primitive_between(array, constant<int32_t>(0), constant<int32_t>(5), {}).value().value();
  EXPECT_EQ(bools_of(answer), (Bools{true, std::nullopt, true}));

  const PrimitiveArray plain = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::non_nullable());
  // The bound holds 5 but its type allows null. That alone must make the answer's type nullable,
  // although no row is null and the validity stays AllValid.
  const ArrayRef nullable_bound = ConstantArray::make(Scalar::primitive<int32_t>(5, Nullability::Nullable), 2);
  const ArrayRef widened = primitive_between(plain, constant<int32_t>(0), nullable_bound, {}).value().value();
  EXPECT_EQ(widened.dtype(), DType::boolean(Nullability::Nullable));
  EXPECT_EQ(widened.validity().value().kind(), Validity::Kind::AllValid);

  const PrimitiveArray none_valid = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::all_invalid());
  EXPECT_EQ(bools_of(primitive_between(none_valid, constant<int32_t>(0), constant<int32_t>(5), {}).value().value()),
            (Bools{std::nullopt, std::nullopt}));
}

TEST(PrimitiveBetween, DeclinesNonConstantBoundsAndReportsBadOnes) {
  const PrimitiveArray array = PrimitiveArray::from_values<uint8_t>({1}, Validity::non_nullable());
  const ArrayRef one_row = test::column<uint8_t>({0});
  // Declining is a successful result holding an empty optional, unlike the errors below. One row
  // is not enough to count as constant.
  EXPECT_FALSE(primitive_between(array, one_row, constant<uint8_t>(9), {}).value().has_value());
  EXPECT_FALSE(primitive_between(array, constant<uint8_t>(0), one_row, {}).value().has_value());
  // 300 does not fit the array's uint8_t; cut to eight bits it would be 44, so the kernel must
  // fail instead of comparing with a wrong bound.
  EXPECT_FALSE(primitive_between(array, constant<uint16_t>(300), constant<uint8_t>(9), {}).ok());
  const ArrayRef null_bound = ConstantArray::make(Scalar::null(DType::primitive(PType::U8, Nullability::Nullable)), 1);
  // A null bound is an error, not a declined call or an all-null answer.
  EXPECT_FALSE(primitive_between(array, null_bound, constant<uint8_t>(9), {}).ok());
}

}  // namespace
}  // namespace tarnel
