// Sortedness and constancy of a dictionary array are answered from its codes
// and values, never from its rows. The cases whose statistics claim what the
// values do not hold show whose answer came back: decoded rows would say
// otherwise.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "../../aggregate_fn/test_arrays.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::prim;

ArrayRef claiming(ArrayRef array, std::initializer_list<Stat> stats) {
  for (const Stat stat : stats) array.statistics().set(stat, StatValue::exact(Scalar::from_bool(true)));
  return array;
}

ArrayRef dict(ArrayRef codes, ArrayRef values) { return tarnel_expect(DictArray::try_new(codes, values), "dict"); }

TEST(DictAggregateKernels, SortedValuesThroughSortedCodes) {
  const struct {
    const char* name;
    ArrayRef codes;
    ArrayRef values;
    bool sorted, strict;
  } cases[] = {
      {"sorted through sorted codes", prim<uint8_t>({0, 0, 2}), prim<int32_t>({1, 5, 9}), true, false},
      {"strictly through strictly sorted codes", prim<uint8_t>({0, 2}), prim<int32_t>({1, 5, 9}), true, true},
      {"codes out of order", prim<uint8_t>({2, 0}), prim<int32_t>({1, 5, 9}), false, false},
      // Unsorted values decline; the rows, which use a sorted part of them, answer.
      {"a sorted part of unsorted values", prim<uint8_t>({1, 2}), prim<int32_t>({9, 1, 5}), true, true},
      // Values said to be sorted are taken at their word, rows unseen.
      {"values claimed sorted", prim<uint8_t>({0, 0, 1}), claiming(prim<int32_t>({9, 1}), {Stat::IsSorted}), true,
       false},
      {"values claimed strictly sorted", prim<uint8_t>({0, 1}),
       claiming(prim<int32_t>({9, 1}), {Stat::IsSorted, Stat::IsStrictSorted}), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh array for each question: the first answer is cached on it.
    EXPECT_EQ(tarnel_expect(is_sorted(dict(c.codes, c.values), ctx()), "sorted"), c.sorted);
    EXPECT_EQ(tarnel_expect(is_strict_sorted(dict(c.codes, c.values), ctx()), "strict"), c.strict);
  }
}

TEST(DictAggregateKernels, ConstantCodesOrReferencedValues) {
  const struct {
    const char* name;
    ArrayRef codes;
    ArrayRef values;
    std::optional<bool> all_referenced;
    bool constant;
  } cases[] = {
      {"constant codes", prim<uint8_t>({1, 1, 1}), prim<int32_t>({3, 4, 5}), std::nullopt, true},
      {"codes naming one value twice", prim<uint8_t>({0, 2, 0}), prim<int32_t>({5, 9, 5}), std::nullopt, true},
      {"codes naming different values", prim<uint8_t>({0, 1}), prim<int32_t>({5, 9}), std::nullopt, false},
      // The values no code names are left out...
      {"unreferenced values differ", prim<uint8_t>({0, 2, 0}), prim<int32_t>({5, 9, 5}), false, true},
      // ...unless every value is said to be referenced: then all of them answer.
      {"every value claimed referenced", prim<uint8_t>({0, 2, 0}), prim<int32_t>({5, 9, 5}), true, false},
      // Codes said to be constant answer without the values.
      {"codes claimed constant", claiming(prim<uint8_t>({0, 1}), {Stat::IsConstant}), prim<int32_t>({3, 4}),
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayRef array = dict(c.codes, c.values);
    if (c.all_referenced) array = DictArray::new_with_all_values_referenced(array, *c.all_referenced);
    EXPECT_EQ(tarnel_expect(is_constant(array, ctx()), "constant"), c.constant);
  }
}

}  // namespace
}  // namespace tarnel
