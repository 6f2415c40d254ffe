// Top value: counting by bits over the valid rows, and a tie broken by the first occurrence.
#include <gtest/gtest.h>

#include <cmath>

#include "../../../scalar_fn/fns/zip/value_columns.hpp"
#include "tarnel/array/arrays/primitive/primitive_top_value.hpp"

namespace tarnel {
namespace {

template <class T>
std::optional<std::pair<T, uint64_t>> top(std::vector<T> values, Validity validity = Validity::non_nullable()) {
  ExecutionCtx ctx(array_library_session());
  const PrimitiveArray array = PrimitiveArray::from_values<T>(std::span<const T>(values), std::move(validity));
  auto answer = primitive_top_value(array, ctx).value();
  if (!answer) return std::nullopt;
  EXPECT_EQ(answer->first.ptype(), ptype_of<T>);
  return std::pair<T, uint64_t>(answer->first.template get<T>(), answer->second);
}

TEST(TopValue, CountsValidRowsByBitPattern) {
  EXPECT_EQ(top<uint32_t>({3, 1, 3}), (std::pair<uint32_t, uint64_t>(3, 2)));
  EXPECT_EQ(top<int16_t>({5, 5, 7}, Validity::from_array(test::bool_column({false, false, true}))),
            (std::pair<int16_t, uint64_t>(7, 1)));
  const auto zeros = top<double>({0.0, -0.0, -0.0});
  ASSERT_TRUE(zeros.has_value());
  EXPECT_TRUE(std::signbit(zeros->first));
  EXPECT_EQ(zeros->second, 2u);
  EXPECT_FALSE(top<int32_t>({}).has_value());
  EXPECT_FALSE(top<int32_t>({1, 2}, Validity::all_invalid()).has_value());
}

// Equally frequent values: the one met first wins, in every run and whatever the hash order.
TEST(TopValue, TiesGoToTheFirstOccurrence) {
  EXPECT_EQ(top<int64_t>({1, 2}), (std::pair<int64_t, uint64_t>(1, 1)));
  EXPECT_EQ(top<int64_t>({2, 1}), (std::pair<int64_t, uint64_t>(2, 1)));
  EXPECT_EQ(top<uint8_t>({9, 4, 4, 9, 7}), (std::pair<uint8_t, uint64_t>(9, 2)));
  std::vector<int32_t> many;
  for (int32_t i = 1000; i > 0; --i) many.push_back(i);
  EXPECT_EQ(top<int32_t>(many), (std::pair<int32_t, uint64_t>(1000, 1)));
}

}  // namespace
}  // namespace tarnel
