// Decimal casts: exact rescaling into the smallest storage of the target
// precision (or the same bytes when nothing must change), the f64 form, the
// nullability-only reduce rule, and the error of the first valid row that
// cannot be cast.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../struct/cast_compare_testing.hpp"
#include "tarnel/array/arrays/decimal/decimal_cast.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/dtypes.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

using namespace cast_compare_test;
using Rows = std::vector<std::string>;

// A decimal array in storage T; `nulls` lists the null rows (the array is then nullable).
template <DecimalNative T>
ArrayRef decimals(std::vector<T> values, DecimalDType dd, std::vector<size_t> nulls = {}) {
  // An empty null list gives a non-nullable dtype, not a nullable one without nulls, so a case
  // with a nullable source has to name at least one null row.
  Validity validity = Validity::non_nullable();
  if (!nulls.empty()) {
    // A plain bool array is used because std::vector<bool> packs its bits and cannot be viewed as
    // a span of bool.
    std::unique_ptr<bool[]> bits(new bool[values.size()]);
    // new bool[] leaves its elements uninitialised, so every row is set to true before the null
    // rows are cleared. The indexes in nulls must be below values.size().
    for (size_t i = 0; i < values.size(); ++i) bits[i] = true;
    for (size_t i : nulls) bits[i] = false;
    validity = Validity::from_array(
        BoolArray::from_bools(std::span<const bool>(bits.get(), values.size()), Validity::non_nullable()).into_array());
  }
  // The number under a null row stays in the buffer. Cases below rely on this to put an uncastable
  // value such as 12345 beneath a null.
  return DecimalArray::make<T>(Buffer<T>::copy_from(std::span<const T>(values)), dd, validity);
}

DType decimal(uint8_t precision, int8_t scale, Nullability n = N) {
  return DType::decimal(DecimalDType(precision, scale), n);
}

// The unscaled values of a decimal array, "null" at null rows.
Rows unscaled(const ArrayRef& array) {
  // Dispatches on the storage the array really has and widens each number to i256 before printing,
  // so results of different widths compare as the same text. The nulls come from scalar_at, since
  // the buffer alone cannot tell a null row from a value.
  const DecimalData& data = array.data<Decimal>();
  Rows out;
  match_each_decimal_type(data.values_type, [&]<class T>() {
    const Buffer<T> values = DecimalArray::buffer<T>(data);
    for (uint64_t i = 0; i < array.len(); ++i) {
      out.push_back(array.scalar_at(i, test::LibraryCtx())->is_null() ? "null" : i256(values.as_slice()[i]).to_string());
    }
  });
  return out;
}

class DecimalCast : public ::testing::Test {
 protected:
  // Gives one of three outcomes that the tests keep apart: an error when the cast fails, an empty
  // optional when no kernel takes the target, or the cast array.
  TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target) {
    return run_kernels(cast_parent(array, target), 0, ctx);
  }
  ExecutionCtx ctx{array_library_session()};
};

// 5 * 10^20 is beyond 64 bits, so the first factor is __int128 to keep the whole product in 128
// bits, and 10^20 is split into two literals that each fit 64 bits. At scale 20 the number stands
// for 5.
constexpr __int128 kFiveE20 = __int128{5} * 10000000000 * 10000000000;

// Storage follows the target precision, not the source width: here 2 digits give I8, 3 and 4 give
// I16, 5 and 6 give I32, 10 and 18 give I64.
TEST_F(DecimalCast, RescalesExactlyIntoTheSmallestStorage) {
  struct Case {
    const char* name;
    ArrayRef input;
    DType target;
    DecimalType storage;
    // Unscaled digits at the target scale, so 9.9 cast to scale 3 is listed as "9900".
    Rows expected;
  };
  // Several rows need arithmetic wider than their source. 7 at scale -2 becomes 7 * 10^3 = 7000 at
  // scale 1, far outside int8_t. Going from scale 18 to -1 divides by 10^19, which int64_t cannot
  // hold, yet zeros must still pass. In the null case 12345 would leave a remainder of 45, but the
  // row is null and must not fail the cast.
  const Case cases[] = {
      {"wider precision needs a wider storage", decimals<int32_t>({123, -45, 999999999}, {9, 2}), decimal(10, 2),
       DecimalType::I64, {"123", "-45", "999999999"}},
      {"scale up", decimals<int16_t>({99, -99, 0}, {4, 1}), decimal(4, 3), DecimalType::I16, {"9900", "-9900", "0"}},
      {"scale down without a remainder", decimals<int32_t>({12300, -12300, 0}, {7, 2}), decimal(5, 0),
       DecimalType::I32, {"123", "-123", "0"}},
      {"128-bit source down by 20 digits", decimals<__int128>({kFiveE20, -kFiveE20, 0}, {38, 20}), decimal(18, 0),
       DecimalType::I64, {"5", "-5", "0"}},
      {"64-bit source down by more digits than it holds: zeros pass", decimals<int64_t>({0, 0}, {18, 18}),
       decimal(2, -1), DecimalType::I8, {"0", "0"}},
      {"narrower precision", decimals<int64_t>({999, -999}, {10, 2}), decimal(3, 2), DecimalType::I16,
       {"999", "-999"}},
      {"negative scales", decimals<int8_t>({7, -3}, {2, -2}), decimal(6, 1), DecimalType::I32, {"7000", "-3000"}},
      {"256-bit source into 8 bits", decimals<i256>({i256(5), i256(-5)}, {40, 0}), decimal(2, 0), DecimalType::I8,
       {"5", "-5"}},
      {"null rows never fail", decimals<int32_t>({12345, 100}, {7, 2}, {0}), decimal(5, 0, Y), DecimalType::I32,
       {"null", "1"}},
      {"no rows", decimals<int32_t>({}, {7, 2}), decimal(5, 0), DecimalType::I32, {}},
  };
  for (const Case& c : cases) {
    auto result = cast(c.input, c.target);
    // These checks must stop the test, because the lines below dereference both the result and the
    // optional inside it.
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().to_string();
    ASSERT_TRUE(result->has_value()) << c.name;
    const ArrayRef& out = **result;
    EXPECT_EQ(out.dtype(), c.target) << c.name;
    // The dtype holds precision, scale and nullability but not the storage width, so the width
    // needs its own check.
    EXPECT_EQ(out.data<Decimal>().values_type, c.storage) << c.name;
    EXPECT_EQ(unscaled(out), c.expected) << c.name;
  }
}

// The scale stays at 2 and 9 digits still fit I32, so only the dtype and the validity have to
// change.
TEST_F(DecimalCast, KeepsTheBytesWhenTheStorageHoldsTheNewPrecision) {
  ArrayRef input = decimals<int32_t>({123, -45}, {5, 2});
  auto result = cast(input, decimal(9, 2, Y));
  ASSERT_TRUE(result.ok() && result->has_value());
  const DecimalData& out = (*result)->data<Decimal>();
  EXPECT_EQ(out.values_type, DecimalType::I32);
  // Compares addresses rather than numbers, because a copy of the buffer would hold equal values
  // and go unnoticed.
  EXPECT_EQ(out.values.as_host()->as_slice().data(), input.data<Decimal>().values.as_host()->as_slice().data());
  // A non-nullable input cast to a nullable target needs no bitmap: its validity becomes the
  // AllValid kind.
  EXPECT_EQ((*result)->validity()->kind(), Validity::Kind::AllValid);
}

// Failing rows in one input hold different numbers, so the value in the message shows which row
// was reported.
TEST_F(DecimalCast, ReportsTheFirstValidRowThatCannotBeCast) {
  struct Case {
    const char* name;
    ArrayRef input;
    DType target;
    std::string message;
  };
  // A lane is 64 rows. Rows 0 to 63 are zeros and pass, which leaves the failure to the single row
  // handled after them.
  std::vector<int32_t> lane(65, 0);
  lane[64] = 12345;  // a tail of one row after a whole lane
  // At scale 1 to 0 both numbers fail: 11 leaves 1 and 13 leaves 3. Row 5 must be reported while
  // it is valid, and row 9 once row 5 is null.
  std::vector<int32_t> two(20, 0);
  two[5] = 11;
  two[9] = 13;
  // 130 rows are 64 + 64 + 2. Rows 70 and 75 share the second lane and row 129 is in the tail, so
  // the report must pick the lowest row inside the lane and must not be replaced by the later
  // failure. With row 70 null, the answer moves from 11 to 13.
  std::vector<int32_t> whole(130, 0);  // two whole lanes and a tail
  whole[70] = 11;
  whole[75] = 13;
  whole[129] = 17;
  // The precision messages carry the rescaled number: 100000 at scale 2 becomes 1000, which needs
  // 4 digits where 3 are allowed. For the int8_t input the factor 10^3 does not fit the storage,
  // yet 1 must still be reported as 1000. In the last case row 0 would lose digits by itself, but
  // the message is about nulls, so the nullability check has to come before the values are looked
  // at.
  const Case cases[] = {
      {"digits lost", decimals<int32_t>({12300, 12345}, {7, 2}), decimal(5, 0),
       "Other error: Rescaling decimal value 12345 from scale 2 to 0 would lose precision"},
      {"precision exceeded", decimals<int32_t>({99900, 100000}, {7, 2}), decimal(3, 0),
       "Other error: decimal value decimal256(1000) does not fit in precision of decimal(3,0)"},
      {"precision exceeded below zero", decimals<int64_t>({-9900, -99900}, {10, 2}), decimal(2, 0),
       "Other error: decimal value decimal256(-999) does not fit in precision of decimal(2,0)"},
      {"digits lost by more digits than the storage holds", decimals<int64_t>({0, 5}, {18, 18}), decimal(2, -1),
       "Other error: Rescaling decimal value 5 from scale 18 to -1 would lose precision"},
      {"128-bit digits lost", decimals<__int128>({kFiveE20 + 1}, {38, 20}), decimal(18, 0),
       "Other error: Rescaling decimal value 500000000000000000001 from scale 20 to 0 would lose precision"},
      {"factor beyond the storage", decimals<int8_t>({0, 1}, {2, -1}), decimal(2, 2),
       "Other error: decimal value decimal256(1000) does not fit in precision of decimal(2,2)"},
      {"last row after a whole lane", decimals<int32_t>(lane, {7, 2}), decimal(5, 0),
       "Other error: Rescaling decimal value 12345 from scale 2 to 0 would lose precision"},
      {"lowest of two failing rows", decimals<int32_t>(two, {7, 1}), decimal(6, 0),
       "Other error: Rescaling decimal value 11 from scale 1 to 0 would lose precision"},
      {"lowest failing row of a whole lane, without nulls", decimals<int32_t>(whole, {7, 1}), decimal(6, 0),
       "Other error: Rescaling decimal value 11 from scale 1 to 0 would lose precision"},
      {"lowest failing valid row of a whole lane", decimals<int32_t>(whole, {7, 1}, {70}), decimal(6, 0, Y),
       "Other error: Rescaling decimal value 13 from scale 1 to 0 would lose precision"},
      {"a failing null row before a failing valid one", decimals<int32_t>(two, {7, 1}, {5}), decimal(6, 0, Y),
       "Other error: Rescaling decimal value 13 from scale 1 to 0 would lose precision"},
      {"nulls under a non-nullable target, before any value", decimals<int32_t>({12345, 1}, {7, 2}, {1}),
       decimal(5, 0), "Invalid argument error: Cannot cast array with invalid values to non-nullable type."},
  };
  for (const Case& c : cases) {
    auto result = cast(c.input, c.target);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().to_string(), c.message) << c.name;
  }
}

TEST_F(DecimalCast, NullRowsAreReadAtTheValiditysBitOffset) {
  // 70 rows of whole hundreds; row 69 cannot lose its digits. Sliced from
  // row 3, the validity starts inside a byte and the failing row lies in the
  // second lane: it fails only where it is valid.
  std::vector<int32_t> values(70, 100);
  // 12345 leaves a remainder of 45 when two digits are dropped, while the hundreds around it
  // divide exactly to 1.
  values[69] = 12345;
  for (const bool valid : {false, true}) {
    // Row 10 is null in both runs, so the input has a validity array either way. Only the state of
    // row 69 differs between them.
    ArrayRef input = decimals<int32_t>(values, {7, 2}, valid ? std::vector<size_t>{10} : std::vector<size_t>{10, 69});
    // The slice is lazy, so it is executed first to hand the kernel a decimal array. Rows 3 to 69
    // remain, 67 in total, and old row 69 becomes row 66, past the first 64.
    auto sliced = execute_until_canonical(*input.slice(3, 70), ctx);
    ASSERT_TRUE(sliced.ok()) << sliced.error().to_string();
    auto result = cast(*sliced, decimal(5, 0, Y));
    if (valid) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().to_string(),
                "Other error: Rescaling decimal value 12345 from scale 2 to 0 would lose precision");
      continue;
    }
    ASSERT_TRUE(result.ok() && result->has_value()) << result.error().to_string();
    const Rows out = unscaled(**result);
    ASSERT_EQ(out.size(), 67u);
    // Output row i is old row i + 3: row 6 is the old row 9 (100 becomes 1), row 7 the null at 10
    // and row 66 the null at 69. A bitmap read without its offset would put the nulls on other
    // rows.
    EXPECT_EQ(out[6], "1");
    EXPECT_EQ(out[7], "null");
    EXPECT_EQ(out[66], "null");
  }
}

// The doubles are compared for exact equality, so the expected values use the same operation as
// the cast, a multiplication by 10^-scale. Dividing by 10^scale can round differently in the last
// bit.
TEST_F(DecimalCast, ToF64MultipliesByTheScaleFactor) {
  const DType f64 = DType::primitive(PType::F64, N);
  const DType f64n = DType::primitive(PType::F64, Y);
  const i256 beyond_64_bits = i256(1) << 70;
  struct Case {
    const char* name;
    ArrayRef input;
    DType target;
    std::vector<std::optional<double>> expected;
  };
  const Case cases[] = {
      {"scale 2", decimals<int32_t>({12345, -1, 0}, {7, 2}), f64,
       {12345 * std::pow(10.0, -2), -1 * std::pow(10.0, -2), 0.0}},
      {"negative scale", decimals<int8_t>({7}, {2, -2}), f64, {700.0}},
      {"128-bit storage", decimals<__int128>({-123456789}, {20, 3}), f64, {-123456789 * std::pow(10.0, -3)}},
      {"nulls kept", decimals<int64_t>({5, 6}, {18, 0}, {0}), f64n, {std::nullopt, 6.0}},
      {"all null", decimals<int16_t>({1, 2}, {4, 0}, {0, 1}), f64n, {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    auto result = cast(c.input, c.target);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().to_string();
    ASSERT_TRUE(result->has_value()) << c.name;
    ASSERT_EQ((*result)->dtype(), c.target) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // Nullness is compared first, and the number is read only where one is expected, since a
      // null scalar has no value to dereference.
      Scalar s = *(*result)->scalar_at(i, test::LibraryCtx());
      ASSERT_EQ(s.is_null(), !c.expected[i].has_value()) << c.name << " row " << i;
      if (c.expected[i]) {
        EXPECT_EQ(*s.as_primitive().typed_value<double>(), *c.expected[i]) << c.name << " row " << i;
      }
    }
  }
  // Beyond 64 bits the 256-bit storage rounds to the nearest f64, like every other width.
  auto wide = cast(decimals<i256>({beyond_64_bits, -beyond_64_bits}, {76, 1}), f64);
  ASSERT_TRUE(wide.ok() && wide->has_value());
  // 2^70 is a power of two and exact as an f64, so the product with 0.1 is the only rounding step.
  // An i256 cut to its low 64 bits would give 0 here instead.
  EXPECT_EQ(*(*wide)->scalar_at(0, test::LibraryCtx())->as_primitive().typed_value<double>(), std::ldexp(1.0, 70) * 0.1);
  EXPECT_EQ(*(*wide)->scalar_at(1, test::LibraryCtx())->as_primitive().typed_value<double>(), -std::ldexp(1.0, 70) * 0.1);
  // Row 1 is null and the target cannot hold a null, so the f64 form must refuse with the same
  // message as the decimal form.
  auto null_to_plain = cast(decimals<int32_t>({1, 2}, {5, 0}, {1}), f64);
  ASSERT_FALSE(null_to_plain.ok());
  EXPECT_EQ(null_to_plain.error().to_string(),
            "Invalid argument error: Cannot cast array with invalid values to non-nullable type.");
}

// Declining is a success with an empty optional, not an error. F32 is in the list to show that the
// f64 form does not extend to other float widths.
TEST_F(DecimalCast, OtherTargetsDecline) {
  for (const DType& target : {DType::primitive(PType::I32, N), DType::primitive(PType::F32, N), DType::utf8(N)}) {
    auto result = cast(decimals<int32_t>({1}, {5, 0}), target);
    ASSERT_TRUE(result.ok()) << target.to_string();
    EXPECT_FALSE(result->has_value()) << target.to_string();
  }
}

// decimal_cast_reduce has three outcomes: an array when only the nullability changes and the
// answer is known, an empty optional when the cast has to be computed, and an error when it is
// known to be impossible.
TEST_F(DecimalCast, TheReduceRuleOnlyChangesNullabilityWithoutComputing) {
  const ArrayRef bits = BoolArray::from_bools({true, true}, Validity::non_nullable()).into_array();
  // Both bits are true, so the cast to non-nullable is possible, but that shows only by reading
  // the validity array. The rule must therefore leave it open.
  const ArrayRef with_array_validity = DecimalArray::make<int32_t>(Buffer<int32_t>::copy_from({1, 2}), {10, 2},
                                                                   Validity::from_array(bits));
  // The AllInvalid kind alone says that null rows exist, so the rule can refuse this one without
  // reading data.
  const ArrayRef all_null = DecimalArray::make<int32_t>(Buffer<int32_t>::copy_from({1, 2, 3}), {10, 2},
                                                        Validity::all_invalid());
  struct Case {
    const char* name;
    ArrayRef input;
    DType target;
    bool answered;
  };
  const Case cases[] = {
      {"made nullable", decimals<int64_t>({1, 2}, {10, 2}), decimal(10, 2, Y), true},
      {"validity array made non-nullable", with_array_validity, decimal(10, 2), false},
      {"other precision", decimals<int64_t>({1, 2}, {10, 2}), decimal(12, 2), false},
      {"not a decimal", decimals<int64_t>({1, 2}, {10, 2}), DType::primitive(PType::F64, N), false},
  };
  for (const Case& c : cases) {
    auto reduced = decimal_cast_reduce(c.input, c.target);
    ASSERT_TRUE(reduced.ok()) << c.name;
    ASSERT_EQ(reduced->has_value(), c.answered) << c.name;
    if (c.answered) {
      EXPECT_EQ((*reduced)->dtype(), c.target) << c.name;
    }
  }
  auto refused = decimal_cast_reduce(all_null, decimal(10, 2));
  ASSERT_FALSE(refused.ok());
  // This wording belongs to the rule. The kernel reports nulls under a non-nullable target as
  // "Cannot cast array with invalid values to non-nullable type."
  EXPECT_EQ(refused.error().to_string(), "Invalid argument error: Cannot cast AllInvalid to NonNullable");
  // The kernel decides what the rule left open.
  auto executed = cast(with_array_validity, decimal(10, 2));
  ASSERT_TRUE(executed.ok() && executed->has_value());
  // The kernel reads the bits, finds no null and drops the validity array, so the result is
  // NonNullable rather than an array of true bits.
  EXPECT_EQ((*executed)->validity()->kind(), Validity::Kind::NonNullable);
}

// Goes through the public cast and the executor instead of calling the kernels directly. The null
// row holds -100, which would cast to -1, so "null" in the result can come only from the validity.
TEST_F(DecimalCast, RunsThroughTheCastFunction) {
  auto lazy = decimals<int32_t>({12300, -100}, {7, 2}, {1}).cast(decimal(5, 0, Y));
  ASSERT_TRUE(lazy.ok());
  auto done = execute_until_canonical(*lazy, ctx);
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  EXPECT_EQ(unscaled(*done), (Rows{"123", "null"}));
}

}  // namespace
}  // namespace tarnel
