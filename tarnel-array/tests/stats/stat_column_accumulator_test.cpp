// Per-chunk statistic columns.
#include <gtest/gtest.h>

#include "../aggregate_fn/test_arrays.hpp"
#include "tarnel/array/stats/stat_column_accumulator.hpp"

namespace tarnel {
namespace {

// Feeds one statistic per chunk into an accumulator and checks the columns it returns at the end.
// A column set is made by try_new, filled by push_value or push_null, and read from
// finish_columns. Max and Min bring a second column of truncation flags, while NullCount stands
// alone.
const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);

TEST(StatColumnAccumulatorTest, MaxColumnWithTruncationFlags) {
  auto acc = PlainStatColumnAccumulator::try_new(Stat::Max, kI64);
  ASSERT_NE(acc, nullptr);
  ASSERT_TRUE(acc->push_value(Scalar::from_i64(7)).ok());
  // A chunk without a value still takes a row in both columns, null in one and false in the other,
  // so row n keeps meaning chunk n.
  acc->push_null();
  ASSERT_TRUE(acc->push_value(Scalar::from_i64(9)).ok());
  const StatColumns columns = acc->finish_columns();
  ASSERT_EQ(columns.names, (std::vector<std::string>{"max", "max_is_truncated"}));
  ASSERT_EQ(columns.arrays.size(), 2u);
  const ArrayRef& max = columns.arrays[0];
  ASSERT_EQ(max.len(), 3u);
  // The column is nullable although its input is not, because a chunk may lack the statistic.
  EXPECT_EQ(*max.scalar_at(0, test::ctx()), Scalar::primitive<int64_t>(7, Nullability::Nullable));
  EXPECT_TRUE(max.scalar_at(1, test::ctx())->is_null());
  const ArrayRef& truncated = columns.arrays[1];
  ASSERT_EQ(truncated.len(), 3u);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(*truncated.scalar_at(i, test::ctx()), Scalar::from_bool(false));
}

TEST(StatColumnAccumulatorTest, SingleColumnsAndEmptyAccumulators) {
  auto nulls = PlainStatColumnAccumulator::try_new(Stat::NullCount, kI64);
  ASSERT_TRUE(nulls->push_value(Scalar::from_u64(3)).ok());
  EXPECT_EQ(nulls->finish_columns().names, (std::vector<std::string>{"null_count"}));

  const StatColumns empty = PlainStatColumnAccumulator::try_new(Stat::Min, kI64)->finish_columns();
  ASSERT_EQ(empty.arrays.size(), 2u);
  EXPECT_EQ(empty.arrays[0].len(), 0u);
  EXPECT_EQ(empty.arrays[1].len(), 0u);
}

TEST(StatColumnAccumulatorTest, RefusesWhatCannotBeTyped) {
  // Refusal is a null pointer, not an error: integers have no NaN count to type.
  EXPECT_EQ(PlainStatColumnAccumulator::try_new(Stat::NaNCount, kI64), nullptr);
  EXPECT_EQ(PlainStatColumnAccumulator::try_new(Stat::NullCount, DType::variant(Nullability::Nullable)), nullptr);
  auto sums = PlainStatColumnAccumulator::try_new(Stat::Sum, kI64);
  EXPECT_FALSE(sums->push_value(Scalar::from_str("not a sum")).ok());
}

}  // namespace
}  // namespace tarnel
