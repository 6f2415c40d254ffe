// Finding runs in primitive columns: the examples, floats kept bit for bit,
// nulls, narrowing of the ends, and random columns that decode to themselves.
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/stats/stats_set.hpp>

#include "runend_test_env.hpp"
#include "tarnel/runend/runend_compress.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

// The two children of a run-end array, with one entry per run in each: a run's end is exclusive
// and its value sits at the same index.
struct Encoded {
  ArrayRef ends;
  ArrayRef values;
};

// The array must already be a primitive array, since the conversion is dereferenced without a
// check.
Encoded encode(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  auto [ends, values] = tarnel_expect(encode_primitive_runs(*PrimitiveArray::from_array(array), ctx), "encodes");
  return Encoded{std::move(ends), std::move(values)};
}

PType ptype_of_array(const ArrayRef& array) { return array.dtype().as_ptype(); }

TEST(RunEndEncode, Examples) {
  // Only neighbours merge: rows 0 to 1, 2 to 4 and 5 form three runs, and the value 1 appears
  // twice.
  const Encoded plain = encode(prim<int32_t>({1, 1, 2, 2, 2, 1}));
  EXPECT_EQ(ptype_of_array(plain.ends), PType::U8);
  EXPECT_EQ(rows_of(plain.ends), (Ints{2, 5, 6}));
  EXPECT_EQ(rows_of(plain.values), (Ints{1, 2, 1}));
  // The encoder leaves this statistic on the ends. It can be strict because a run found in the
  // data has at least one row, so no end repeats.
  EXPECT_EQ(plain.ends.statistics().get(Stat::IsStrictSorted)->value, Scalar::from_bool(true));

  const Encoded one = encode(prim<int16_t>({9}));
  EXPECT_EQ(rows_of(one.ends), (Ints{1}));
  EXPECT_EQ(rows_of(one.values), (Ints{9}));

  const Encoded empty = encode(prim<int64_t>({}));
  EXPECT_EQ(ptype_of_array(empty.ends), PType::U8);
  EXPECT_EQ(empty.ends.len(), 0u);
  EXPECT_EQ(empty.values.len(), 0u);
}

TEST(RunEndEncode, NullsFormRunsOfTheirOwn) {
  // The null run separates the two runs of 7, giving ends 1, 3 and 5.
  const Encoded mixed = encode(nullable<int32_t>({7, std::nullopt, std::nullopt, 7, 7}));
  EXPECT_EQ(rows_of(mixed.ends), (Ints{1, 3, 5}));
  EXPECT_EQ(rows_of(mixed.values), (Ints{7, std::nullopt, 7}));
  // A null run stores zero as its value.
  EXPECT_EQ(PrimitiveArray::from_array(mixed.values)->as_slice<int32_t>()[1], 0);
  EXPECT_TRUE(mixed.values.validity()->is_array());

  // Hidden values under nulls never split a run.
  const ArrayRef hidden_validity = BoolArray::from_bools({true, false, false}, Validity::non_nullable()).into_array();
  const ArrayRef hidden =
      PrimitiveArray::from_values<int32_t>({1, 5, 6}, Validity::from_array(hidden_validity)).into_array();
  EXPECT_EQ(rows_of(encode(hidden).ends), (Ints{1, 3}));

  // When all runs agree on being valid or null, the values get a uniform validity kind; an array
  // is kept for a mix, as above.
  const Encoded all_valid = encode(nullable<int32_t>({4, 4}));
  EXPECT_EQ(all_valid.values.validity()->kind(), Validity::Kind::AllValid);
  const Encoded all_null_bits = encode(nullable<int32_t>({std::nullopt, std::nullopt}));
  EXPECT_EQ(rows_of(all_null_bits.ends), (Ints{2}));
  EXPECT_EQ(all_null_bits.values.validity()->kind(), Validity::Kind::AllInvalid);

  // No rows under a validity array: no runs, and the values keep an (empty) validity array.
  const ArrayRef no_bits = BoolArray::from_bools(std::span<const bool>(), Validity::non_nullable()).into_array();
  const Encoded no_rows = encode(
      PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(), Validity::from_array(no_bits)).into_array());
  EXPECT_EQ(ptype_of_array(no_rows.ends), PType::U8);
  EXPECT_EQ(no_rows.ends.len(), 0u);
  EXPECT_EQ(no_rows.values.len(), 0u);
  const TarnelResult<Validity> no_rows_validity = no_rows.values.validity();
  ASSERT_TRUE(no_rows_validity.ok());
  ASSERT_TRUE(no_rows_validity->is_array());
  EXPECT_TRUE(no_rows_validity->array().is<Bool>());
  EXPECT_EQ(no_rows_validity->array().len(), 0u);

  // An all-invalid column takes a shorter way: the stored 1, 2, 3 do not matter, and the result is
  // one run ending at the length over a constant null. Its end stays u64, unlike the narrowed ends
  // of the other cases.
  const ArrayRef all_invalid = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::all_invalid()).into_array();
  const Encoded none = encode(all_invalid);
  EXPECT_EQ(ptype_of_array(none.ends), PType::U64);
  EXPECT_EQ(rows_of(none.ends), (Ints{3}));
  EXPECT_TRUE(none.values.is<Constant>());
  EXPECT_EQ(rows_of(none.values), (Ints{std::nullopt}));
}

TEST(RunEndEncode, FloatsCompareBitPatterns) {
  const auto ends_of = [](std::vector<double> values) { return rows_of(encode(prim<double>(std::move(values))).ends); };
  // 0.0 and -0.0 never merge: the decoded column keeps every sign.
  EXPECT_EQ(ends_of({0.0, -0.0}), (Ints{1, 2}));
  EXPECT_EQ(ends_of({-0.0, -0.0, 0.0}), (Ints{2, 3}));
  // The same NaN repeats losslessly as one run; another payload is another run.
  EXPECT_EQ(ends_of({std::nan("1"), std::nan("1"), std::nan("2")}), (Ints{2, 3}));
  EXPECT_EQ(ends_of({1.0, 1.0, 1.5}), (Ints{2, 3}));
  // The values are checked as well as the ends: each run must keep the sign of its own zero, which
  // == could not show.
  const Encoded signs = encode(prim<float>({0.0f, -0.0f, -0.0f}));
  const std::span<const float> values = PrimitiveArray::from_array(signs.values)->as_slice<float>();
  // Stops the test before the two reads below could go out of range.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_FALSE(std::signbit(values[0]));
  EXPECT_TRUE(std::signbit(values[1]));
}

// The last end equals the row count, so the count alone decides the width: 255 still fits u8, 256
// needs u16, and 65536 needs u32. Each column is a single run, which shows that the number of runs
// plays no part.
TEST(RunEndEncode, EndsAreNarrowedToTheLength) {
  const struct {
    size_t rows;
    PType ends;
  } cases[] = {{255, PType::U8}, {256, PType::U16}, {65535, PType::U16}, {65536, PType::U32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<int8_t> values(c.rows, 3);
    EXPECT_EQ(ptype_of_array(encode(prim<int8_t>(values)).ends), c.ends);
  }
}

TEST(RunEndEncode, RandomColumnsDecodeToThemselves) {
  ExecutionCtx ctx(session());
  std::mt19937_64 rng(42);
  for (int round = 0; round < 30; ++round) {
    // Zero rows is among the possible lengths, so the empty column takes the same round trip.
    const size_t n = rng() % 300;
    std::vector<std::optional<int16_t>> rows;
    for (size_t i = 0; i < n; ++i) {
      // About one row in five is null and the rest take one of three values, so equal neighbours
      // and runs longer than one row are common.
      if (rng() % 5 == 0) {
        rows.push_back(std::nullopt);
      } else {
        rows.push_back(static_cast<int16_t>(rng() % 3));
      }
    }
    const ArrayRef column = nullable<int16_t>(rows);
    const Encoded encoded = encode(column);
    // The checked constructor is used on purpose: the encoder's ends and values must pass its
    // validation for offset 0 and the full length before they are decoded.
    const TarnelResult<ArrayRef> array = RunEndArray::try_new(encoded.ends, encoded.values, 0, n, ctx);
    ASSERT_TRUE(array.ok()) << array.error().to_string();
    EXPECT_EQ(rows_of(decoded(*array)), rows_of(column)) << "round " << round;
  }
}

}  // namespace
}  // namespace tarnel::runend
