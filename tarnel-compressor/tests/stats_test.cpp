/*
 * Checks the statistics gathered for integer, float, bool and string arrays, against worked tables
 * and, for distinct values, against a plain std::map or std::set count. Tests wrap an array in
 * ArrayAndStats, whose second argument asks for the distinct part, then call the stats method that
 * fits the array's type. The integer call also leaves the minimum and maximum in the array's own
 * statistics. Distinct counting gives up once it passes a limit taken from the row count, so many
 * cases sit right at that limit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel::compressor {
namespace {

// true marks a valid row; the bits themselves are a bool array without nulls.
Validity valid_at(std::initializer_list<bool> bits) {
  return Validity::from_array(BoolArray::from_bools(bits, Validity::non_nullable()).into_array());
}

template <class T>
ArrayRef prim(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

TEST(IntegerStats, Generation) {
  ExecutionCtx exec(builtin_session());
  struct Case {
    std::string name;
    ArrayRef array;
    uint32_t nulls, values, avg_run;
    // 128 bits hold the extremes of signed and unsigned types alike.
    __int128 min, max;
    std::optional<uint32_t> distinct;
    std::optional<int64_t> top_value;
    uint32_t top_count;
  };
  // The average run length is valid values over runs, rounded down: {5, 5, 7, 7, 7} gives 5 / 2 =
  // 2. Null rows are stepped over, so 3, null, 3, null, 4 has two runs and gives 3 / 2 = 1. What
  // is stored under a null does not count: the 1s under the leading nulls leave min at 9. Without
  // a valid row, min stays at the type's highest value and max at its lowest. An empty array has
  // no distinct count, an all-null one has 0.
  const std::vector<Case> cases = {
      {"empty u16", prim<uint16_t>({}), 0, 0, 0, 65535, 0, std::nullopt, std::nullopt, 0},
      {"all null i32", prim<int32_t>({0, 0, 0}, Validity::all_invalid()), 3, 0, 0, INT32_MAX, INT32_MIN, 0, 0, 0},
      {"runs", prim<uint8_t>({5, 5, 7, 7, 7}), 0, 5, 2, 5, 7, 2, 7, 3},
      {"nulls split nothing", prim<int64_t>({3, 0, 3, 0, 4}, valid_at({true, false, true, false, true})), 2, 3, 1, 3, 4,
       2, 3, 2},
      {"leading nulls", prim<int32_t>({1, 1, 9, 9}, valid_at({false, false, true, true})), 2, 2, 2, 9, 9, 1, 9, 2},
      {"signed order", prim<int8_t>({-1, 1}), 0, 2, 1, -1, 1, 2, -1, 1},
      {"equal counts: the smallest value", prim<int32_t>({8, 3, 8, 3}), 0, 4, 1, 3, 8, 2, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayAndStats data(c.array, true);
    auto stats = data.integer_stats(exec);
    ASSERT_TRUE(stats.ok()) << stats.error().to_string();
    const IntegerStats& s = **stats;
    EXPECT_EQ(s.null_count, c.nulls);
    EXPECT_EQ(s.value_count, c.values);
    EXPECT_EQ(s.average_run_length, c.avg_run);
    EXPECT_TRUE(s.min_wide() == c.min);
    EXPECT_TRUE(s.max_wide() == c.max);
    EXPECT_EQ(s.distinct_count(), c.distinct);
    // The extremes it found are the array's own from then on; without a valid row there are none.
    for (const auto& [stat, expected] : {std::pair{Stat::Min, c.min}, std::pair{Stat::Max, c.max}}) {
      // Read through the test's own array, not through `data`: gathering the stats writes the
      // extremes back to the array it was given.
      const std::optional<StatValue> kept = c.array.statistics().get(stat);
      if (c.values == 0) {
        EXPECT_FALSE(kept.has_value()) << stat_name(stat);
        continue;
      }
      ASSERT_TRUE(kept.has_value()) << stat_name(stat);
      EXPECT_TRUE(kept->is_exact());
      // The kept value is non-nullable even where the array is nullable, as in the cases with some
      // nulls.
      EXPECT_EQ(kept->value.dtype(), c.array.dtype().as_nonnullable());
      // Widening to i64 lets one comparison serve the integer types in the table, whose expected
      // extremes all fit.
      EXPECT_EQ(kept->value.cast(DType::primitive(PType::I64, Nullability::NonNullable))->as_primitive().typed_value<int64_t>(),
                std::optional<int64_t>(static_cast<int64_t>(expected)));
    }
    // Only the empty case skips this. The all-null one does have a top value: 0, seen 0 times.
    if (c.top_value) {
      auto top = s.top_value();
      ASSERT_TRUE(top.has_value());
      EXPECT_EQ(top->first.cast<int64_t>().value(), *c.top_value);
      EXPECT_EQ(top->second, c.top_count);
    }
  }
}

TEST(IntegerStats, DistinctPartOnlyWhenAsked) {
  ExecutionCtx exec(builtin_session());
  ArrayAndStats data(prim<uint32_t>({1, 2, 2}), false);
  auto first = data.integer_stats(exec);
  auto second = data.integer_stats(exec);
  ASSERT_TRUE(first.ok() && second.ok());
  // Equal pointers: the second call hands back the first call's stats instead of gathering them
  // again.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_FALSE((*first)->distinct_count().has_value());
}

TEST(IntegerStats, DistinctCountingStopsPastHalfTheRows) {
  ExecutionCtx exec(builtin_session());
  struct Case {
    std::vector<int32_t> values;
    bool abandoned;
  };
  // Ten rows allow 5 distinct values: ten different ones go past that, while five values seen
  // twice stay within it. Half of two rows would be 1, yet {1, 2} is kept, so a very short array
  // gets more room than half.
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
      {{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}, false},
      {{1, 2}, false},
  };
  for (const Case& c : cases) {
    ArrayAndStats data(prim<int32_t>(c.values), true);
    auto stats = data.integer_stats(exec);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ((*stats)->distinct_abandoned(), c.abandoned);
    ASSERT_TRUE((*stats)->distinct_count().has_value());
    // Holds for an abandoned count too, so giving up can't make a varied array look constant.
    EXPECT_GT(*(*stats)->distinct_count(), 1u);
    if (c.abandoned) {
      // An abandoned count has no top value to offer, which shows as a count of 0.
      EXPECT_EQ((*stats)->top_value()->second, 0u);
    }
  }
}

// The distinct part against a plain count, over the shapes the counting
// treats apart: strictly ascending, a small value range, a wide one, with
// nulls, on both sides of the half-the-rows limit.
template <class T>
void expect_distinct_as_counted(const std::string& name, const std::vector<T>& values, const std::vector<bool>& valid,
                                ExecutionCtx& exec) {
  SCOPED_TRACE(name);
  const bool all_valid = std::find(valid.begin(), valid.end(), false) == valid.end();
  // std::vector<bool> packs its bits and has no bool objects to point at, so the span below needs
  // a real bool array.
  std::unique_ptr<bool[]> bits(new bool[valid.size()]);
  std::copy(valid.begin(), valid.end(), bits.get());
  const Validity validity =
      all_valid ? Validity::non_nullable()
                : Validity::from_array(
                      BoolArray::from_bools(std::span<const bool>(bits.get(), valid.size()), Validity::non_nullable())
                          .into_array());
  ArrayAndStats data(prim<T>(values, validity), true);
  auto stats = data.integer_stats(exec);
  ASSERT_TRUE(stats.ok()) << stats.error().to_string();
  const auto& typed = std::get<IntegerValueStats<T>>((*stats)->typed);
  ASSERT_TRUE(typed.distinct.has_value());

  std::map<T, uint32_t> counted;
  for (size_t i = 0; i < values.size(); ++i) {
    if (valid[i]) ++counted[values[i]];
  }
  // The limit comes from all rows, nulls included, while `counted` holds valid rows only. Nulls
  // can therefore bring an array back under the limit.
  const uint64_t limit = distinct_count_limit(values.size());
  if (counted.size() > limit) {
    EXPECT_TRUE(typed.distinct->abandoned);
    // The count ends at the first value past the limit, so it is a lower bound: with a limit of
    // 2500, an array of 5000 different values reports 2501.
    EXPECT_EQ(typed.distinct->distinct_count, limit + 1);
    EXPECT_TRUE(typed.distinct->distinct_values.empty());
    return;
  }
  EXPECT_FALSE(typed.distinct->abandoned);
  // A std::map iterates in ascending key order, so the stats must list their values sorted,
  // negatives first for signed types.
  const std::vector<std::pair<T, uint32_t>> expected(counted.begin(), counted.end());
  EXPECT_EQ(typed.distinct->distinct_values, expected);
  uint32_t top_count = 0;
  T top_value = 0;
  for (const auto& [value, count] : counted) {
    // Strictly greater, walking upwards, so among equal counts the smallest value stays on top.
    if (count > top_count) std::tie(top_value, top_count) = std::pair(value, count);
  }
  EXPECT_EQ(typed.distinct->top_value, top_value);
  EXPECT_EQ(typed.distinct->top_count, top_count);
}

TEST(IntegerStats, DistinctValuesAsCounted) {
  ExecutionCtx exec(builtin_session());
  const size_t n = 5000;
  auto every = [&](auto f) {
    std::vector<int64_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = f(i);
    return v;
  };
  const std::vector<bool> all(n, true);
  std::vector<bool> some = all;
  // Rows 0, 3, 6 and so on become null, which leaves 3333 of the 5000 rows valid.
  for (size_t i = 0; i < n; i += 3) some[i] = false;
  struct Case {
    std::string name;
    std::vector<int64_t> values;
  };
  // Half of 5000 rows is 2500. i % 2500 takes exactly that many values and is kept; i % 2501 takes
  // one more and is abandoned. With nulls the latter drops to 2500, because value 2499 stands only
  // in row 2499, which is null. The long rise has 3750 values; nulls leave 2500 of them, and the
  // repeated 5 makes 2501, still one too many. The single repeat sits in the last row, so the
  // array looks strictly ascending until then. The extremes lie 2^64 - 1 apart, more than an i64
  // can hold.
  const std::vector<Case> cases = {
      {"ascending", every([](size_t i) { return static_cast<int64_t>(i) * 7 - 9000; })},
      {"ascending, then one repeat", every([](size_t i) { return i + 1 == n ? int64_t{n - 2} : static_cast<int64_t>(i); })},
      {"small range with negatives", every([](size_t i) { return static_cast<int64_t>((i * 37) % 101) - 50; })},
      {"small range, just under the limit", every([](size_t i) { return static_cast<int64_t>(i % (n / 2)); })},
      {"small range, just over the limit", every([](size_t i) { return static_cast<int64_t>(i % (n / 2 + 1)); })},
      {"wide range, few values", every([](size_t i) { return static_cast<int64_t>(i % 5) << 40; })},
      {"wide range, many values", every([](size_t i) { return static_cast<int64_t>((i * 2654435761U) % 1000003) << 20; })},
      {"wide range, hundreds of values on both sides of zero",
       every([](size_t i) { return (static_cast<int64_t>((i * 37) % 700) - 350) * (int64_t{1} << 30) + 3; })},
      {"extremes", every([](size_t i) { return i % 2 ? INT64_MAX : INT64_MIN; })},
      {"range a few times the rows, many values", every([](size_t i) { return static_cast<int64_t>((i * 2654435761U) % (8 * n)); })},
      {"range a few times the rows, few values", every([](size_t i) { return static_cast<int64_t>(i % 40) * 1000 - 7; })},
      {"a long rise, then repeats", every([](size_t i) { return i < 3 * n / 4 ? static_cast<int64_t>(i) * 1000 : int64_t{5}; })},
      {"rises of half the rows", every([](size_t i) { return static_cast<int64_t>(i % (n / 2)) << 30; })},
  };
  for (const Case& c : cases) {
    // The cast gives both pointers one type, as the braced list needs. Pointers also let the next
    // line tell by address which mask is in use.
    for (const std::vector<bool>* valid : {&all, static_cast<const std::vector<bool>*>(&some)}) {
      const std::string name = c.name + (valid == &some ? ", with nulls" : "");
      expect_distinct_as_counted<int64_t>(name, c.values, *valid, exec);
      std::vector<uint16_t> narrow(c.values.size());
      // Keeps the low 16 bits, which changes the shape of the data: values shifted left by 20 or
      // more all become 0, a single distinct value, and -50 to -1 move to the top of the range,
      // 65486 to 65535. The expected count is made from the narrowed values, so it follows along.
      std::transform(c.values.begin(), c.values.end(), narrow.begin(), [](int64_t v) { return static_cast<uint16_t>(v); });
      expect_distinct_as_counted<uint16_t>(name + ", as u16", narrow, *valid, exec);
    }
  }
}

TEST(IntegerStats, Queries) {
  ExecutionCtx exec(builtin_session());
  struct Case {
    ArrayRef array;
    std::optional<uint64_t> range;  // none: the difference is an error
    std::optional<uint32_t> highest_bit;
  };
  // The highest bit is the zero-based position of the top set bit of max: 20 is 10100 in binary,
  // so 4. A negative max has its sign bit set, hence 31 for -5 as i32, and a max of 0 has no set
  // bit. INT64_MAX - INT64_MIN is 2^64 - 1, which just fits a u64. For the empty u16 array, 0 -
  // 65535 wraps to 1.
  const std::vector<Case> cases = {
      {prim<uint8_t>({10, 20}), 10, 4},
      {prim<int64_t>({INT64_MIN, INT64_MAX}), UINT64_MAX, 62},
      {prim<int32_t>({-9, -5}), 4, 31},
      {prim<uint16_t>({0, 0}), 0, std::nullopt},
      // Without a valid row max lies below min: unsigned types wrap, and so
      // do narrower signed ones in 64 bits; i64 has no room to.
      {prim<uint16_t>({}), 1, std::nullopt},
      {prim<int32_t>({0, 0}, Validity::all_invalid()), uint64_t{1} - (uint64_t{1} << 32), 31},
      {prim<int64_t>({}), std::nullopt, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array.dtype().to_string() + " of " + std::to_string(c.array.len()));
    ArrayAndStats data(c.array, false);
    auto stats = data.integer_stats(exec);
    ASSERT_TRUE(stats.ok());
    const TarnelResult<uint64_t> range = (*stats)->max_minus_min();
    if (c.range) {
      ASSERT_TRUE(range.ok()) << range.error().to_string();
      EXPECT_EQ(*range, *c.range);
    } else {
      ASSERT_FALSE(range.ok());
      // rfind with position 0 is a starts-with test; the rest of the message is left open.
      EXPECT_EQ(range.error().to_string().rfind("max minus min result bigger than u64:\n  Try from int error", 0), 0u)
          << range.error().to_string();
    }
    EXPECT_EQ((*stats)->max_highest_bit(), c.highest_bit);
  }
}

TEST(FloatStats, Generation) {
  ExecutionCtx exec(builtin_session());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    ArrayRef array;
    uint32_t nulls, values, avg_run;
    std::optional<uint32_t> distinct;
  };
  // Runs compare values, while the distinct count compares bit patterns. 0.0 equals -0.0, so they
  // form one run and give 2 / 1 = 2, yet they are two patterns. NaN equals nothing, itself
  // included, so two NaNs make three runs and 2 / 3 rounds down to 0, while their identical
  // patterns count once. The values 1, 1, 2, null, 2, 3 form three runs, and 5 / 3 gives 1.
  const std::vector<Case> cases = {
      {"empty", prim<double>({}), 0, 0, 0, std::nullopt},
      {"all null", prim<float>({0, 0, 0, 0, 0}, Validity::all_invalid()), 5, 0, 0, 0},
      {"nulls do not break runs",
       prim<double>({1, 1, 2, 0, 2, 3}, valid_at({true, true, true, false, true, true})), 1, 5, 1, 3},
      {"signed zeros: one run, two values", prim<float>({0.0f, -0.0f}), 0, 2, 2, 2},
      {"NaNs: three runs, one value", prim<float>({nan, nan}), 0, 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayAndStats data(c.array, true);
    auto stats = data.float_stats(exec);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ((*stats)->null_count, c.nulls);
    EXPECT_EQ((*stats)->value_count, c.values);
    EXPECT_EQ((*stats)->average_run_length, c.avg_run);
    std::optional<uint32_t> distinct;
    // Stays empty only if the distinct part is absent, which keeps the empty array (none) apart
    // from the all-null one (0).
    if ((*stats)->distinct_values) distinct = (*stats)->distinct_values->distinct_count;
    EXPECT_EQ(distinct, c.distinct);
  }
}

// Distinct bit patterns against a plain count: rising values (the count may
// stop without a table), falling ones, few values, signed zeros and NaNs.
TEST(FloatStats, DistinctValuesAsCounted) {
  ExecutionCtx exec(builtin_session());
  const size_t n = 4000;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto every = [&](auto f) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = f(i);
    return v;
  };
  struct Case {
    std::string name;
    std::vector<double> values;
  };
  // Half of 4000 rows is 2000. Rising twice over half the rows gives exactly 2000 patterns and is
  // kept. Rising just past half gives 2001 and is abandoned, but with every fifth row null only
  // 1601 remain and it is kept. Falling values rise as unsigned patterns, since the sign bit is
  // set and the magnitude grows: -0.0, -1.0, -2.0. Zeros and NaNs make three patterns in all. The
  // scattered prices take 1500 values, 40.00 to 54.99, so their whole sorted list is compared.
  const std::vector<Case> cases = {
      {"rising", every([](size_t i) { return static_cast<double>(i) / 3.0; })},
      {"rising half the rows, twice", every([](size_t i) { return static_cast<double>(i % (n / 2)); })},
      {"rising just past half the rows", every([](size_t i) { return i <= n / 2 ? static_cast<double>(i) : 0.0; })},
      {"falling", every([](size_t i) { return -static_cast<double>(i); })},
      {"few values", every([](size_t i) { return static_cast<double>(i % 7); })},
      {"signed zeros and NaNs", every([&](size_t i) { return i % 3 == 0 ? nan : (i % 3 == 1 ? 0.0 : -0.0); })},
      {"rising through NaNs", every([&](size_t i) { return i % 100 == 0 ? nan : static_cast<double>(i); })},
      // Prices in cents in no order, as a column of fares holds them.
      {"scattered prices",
       every([](size_t i) { return static_cast<double>((i * 2654435761U) % 1500) / 100.0 + 40.0; })},
      {"scattered of both signs", every([](size_t i) { return static_cast<double>((i * 2654435761U) % 997) - 498.0; })},
      // Neighbouring patterns, a few distinct in each digit of the sort: equal values only where all agree.
      {"scattered low bits", every([](size_t i) {
         // The five small digits start at bits 44, 33, 22, 11 and 0, so two patterns may differ in
         // just one of them. At most 3 * 5 * 3 * 5 * 7 = 1575 patterns arise, which is under the
         // limit of 2000, so the full list is checked.
         const uint64_t h = (i * 2654435761U) >> 4;
         return std::bit_cast<double>(uint64_t{0x3ff0000000000000} | (h % 3) << 44 | (h / 3 % 5) << 33 |
                                      (h / 15 % 3) << 22 | (h / 45 % 5) << 11 | (h / 225 % 7));
       })},
      {"scattered, mostly distinct", every([](size_t i) {
         // Scaling by 2^-20 up to 2^19 spreads the values over many exponents.
         return std::ldexp(static_cast<double>((i * 2654435761U) % 3001), static_cast<int>(i % 40) - 20);
       })},
  };
  std::vector<bool> some(n, true);
  for (size_t i = 0; i < n; i += 5) some[i] = false;
  for (const Case& c : cases) {
    for (const bool with_nulls : {false, true}) {
      SCOPED_TRACE(c.name + (with_nulls ? ", with nulls" : ""));
      std::unique_ptr<bool[]> bits(new bool[n]);
      for (size_t i = 0; i < n; ++i) bits[i] = !with_nulls || some[i];
      const Validity validity =
          with_nulls ? Validity::from_array(
                           BoolArray::from_bools(std::span<const bool>(bits.get(), n), Validity::non_nullable()).into_array())
                     : Validity::non_nullable();
      ArrayAndStats data(prim<double>(c.values, validity), true);
      auto stats = data.float_stats(exec);
      ASSERT_TRUE(stats.ok());
      ASSERT_TRUE((*stats)->distinct_values.has_value());
      const FloatDistinctValues& distinct = *(*stats)->distinct_values;
      // Ordered as unsigned integers, not as doubles: patterns with the sign bit set come after
      // all others, so -0.0 follows every positive value. The stats must list their patterns in
      // this same order.
      std::set<uint64_t> counted;
      for (size_t i = 0; i < n; ++i) {
        if (bits[i]) counted.insert(std::bit_cast<uint64_t>(c.values[i]));
      }
      const uint64_t limit = distinct_count_limit(n);
      if (counted.size() > limit) {
        EXPECT_TRUE(distinct.abandoned);
        EXPECT_EQ(distinct.distinct_count, limit + 1);
        EXPECT_TRUE(distinct.bit_patterns.empty());
      } else {
        EXPECT_FALSE(distinct.abandoned);
        EXPECT_EQ(distinct.bit_patterns, std::vector<uint64_t>(counted.begin(), counted.end()));
        EXPECT_EQ(distinct.distinct_count, counted.size());
      }
    }
  }
}

TEST(BoolAndStringStats, Counts) {
  ExecutionCtx exec(builtin_session());
  // The second row is null, so its false is not counted: the valid rows are true, true, false,
  // which makes 3 values, 2 of them true.
  ArrayAndStats bools(
      BoolArray::from_bools({true, false, true, false}, valid_at({true, false, true, true})).into_array(), false);
  auto b = bools.bool_stats(exec);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*b)->null_count, 1u);
  EXPECT_EQ((*b)->value_count, 3u);
  EXPECT_EQ((*b)->true_count, 2u);

  const std::optional<std::string_view> rows[] = {"abcdX", "abcdY", "abc", "abd",   std::nullopt,
                                                  "abc",   "abd",   "abc", "abcdX", "abd"};
  // Nulls take part in this estimate as one more entry, unlike the integer distinct count, which
  // leaves them out.
  ArrayAndStats strings(VarBinViewArray::from_values(rows, DType::utf8(Nullability::Nullable)).into_array(), true);
  auto s = strings.string_stats(exec);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->null_count, 1u);
  EXPECT_EQ((*s)->value_count, 9u);
  // Keyed by length and first four bytes: abcdX and abcdY count once.
  EXPECT_EQ((*s)->estimated_distinct_count, 4u);  // abcd?, abc, abd, the null row

  // Values longer than a view's twelve bytes are told apart by their length
  // and first four bytes only.
  const std::optional<std::string_view> urls[] = {"https://www.example.com/a", "https://www.example.com/b",
                                                  "https://www.example.com/a", std::nullopt,
                                                  "https://www.example.com/cc", std::nullopt};
  // Two null rows still add only one entry. The a and b addresses are both 25 characters long with
  // the same first four, so they fall together; cc has 26 and stands apart.
  ArrayAndStats long_values(VarBinViewArray::from_values(urls, DType::utf8(Nullability::Nullable)).into_array(), true);
  auto l = long_values.string_stats(exec);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ((*l)->estimated_distinct_count, 3u);  // a and b, cc, the null rows
}

TEST(ArrayAndStatsDeathTest, WrongViewsStop) {
  ExecutionCtx exec(builtin_session());
  // Asking an i32 array for bool stats or a string view is a caller's mistake, and it stops the
  // program instead of coming back as an error result. Callers must check the type first.
  ArrayAndStats data(prim<int32_t>({1}), false);
  EXPECT_STOPS((void)data.bool_stats(exec),
               "Assertion failed error: the array is guaranteed to already be canonical by construction");
  EXPECT_STOPS((void)data.array_as_varbinview(),
               "Assertion failed error: the array is guaranteed to already be canonical by construction");
}

}  // namespace
}  // namespace tarnel::compressor
