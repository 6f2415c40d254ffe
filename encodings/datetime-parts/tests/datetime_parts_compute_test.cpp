// Comparison with constants before, inside and after each part's range, the
// parent-reduce rules, take through a dictionary, constancy and what the
// registration adds to a session. Every answer is checked against the rows
// computed from the plain values.
#include <functional>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/shared/shared.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/scalar_fn/typed.hpp>
#include <tarnel/utils/debug.hpp>
#include <tarnel/testing/registered_kernels.hpp>

#include "datetime_parts_test_env.hpp"
#include "tarnel/datetime-parts/datetime_parts_compute.hpp"

namespace tarnel::datetime_parts {
namespace {

using namespace testing;

// Checks the comparison, take and constancy kernels and the rewrite rules of date-time parts
// against answers worked out from plain timestamps, held as optional integers. Columns come from
// encode or from hand-made parts, then go either straight into a kernel or through the optimizer
// and executor, and rows_of brings each result to canonical form before it is compared. The
// compare kernel may decline by returning an empty optional, so the direct call and the executor
// path are tested separately. The tests share one session, whose registrations are pinned down by
// the last test.
constexpr Nullability kNN = Nullability::NonNullable;
constexpr Nullability kN = Nullability::Nullable;
constexpr int64_t kDayMs = 86'400'000;

// The three-way order is built from two comparisons rather than a - b, which could overflow for
// far-apart instants. For a = 3 and b = 5 it passes -1, so Lt, Lte and NotEq hold.
bool holds(CompareOperator op, int64_t a, int64_t b) { return compare_holds(op, a < b ? -1 : (a > b ? 1 : 0)); }

// A null row stays null under every operator, and the others become 1 or 0, the form in which
// rows_of returns booleans.
Values expected_compare(const Values& column, CompareOperator op, int64_t constant) {
  Values out;
  for (const auto& v : column) {
    out.push_back(v ? std::optional<int64_t>(holds(op, *v, constant) ? 1 : 0) : std::nullopt);
  }
  return out;
}

const CompareOperator kOperators[] = {CompareOperator::Eq, CompareOperator::NotEq, CompareOperator::Gt,
                                      CompareOperator::Gte, CompareOperator::Lt, CompareOperator::Lte};

// Columns whose parts are unsigned (days u16 from 1970 on) or signed, with
// constants below, inside and above each part's range.
TEST(DateTimePartsCompare, EdgeTableAgreesWithTheValues) {
  // Splits into day 19,675, second 80,000 and millisecond 123, so the three parts are nonzero and
  // a neighbouring constant can differ in just one of them.
  const int64_t y2023 = 1'700'000'000'123;
  // Against the first row, the next three change the subseconds, the seconds and the day in turn.
  // The zero row pulls the smallest value of each part down to 0.
  const Values after_epoch = {y2023, y2023 + 1, y2023 + 1000, y2023 + kDayMs, 0, std::nullopt};
  // Truncation toward zero gives the first row day -3, second 0 and subsecond -5, so days and
  // subseconds need signed types here.
  const Values around_epoch = {-kDayMs * 3 - 5, -1, 0, 1, kDayMs * 2 + 7};
  // The rows share day 19,675, so for a constant on that day the days part cannot tell them apart
  // and the time of day has to decide.
  const Values one_day = {y2023, y2023 + 5, y2023 + 60'000};
  const int64_t constants[] = {
      -3'653 * kDayMs,          // 1960-01-01: below an unsigned days part
      -1,                       // below unsigned seconds and subseconds
      0,
      y2023,                    // a stored value
      y2023 + 1,
      y2023 + 2,                // same day and second, another millisecond
      y2023 - 1000,             // same day, another second
      70'000 * kDayMs,          // day above u16
      kDayMs * 2 + 7,
      2'900'000 * kDayMs,     // after every stored day
  };
  ExecutionCtx ctx(session());
  for (const Values* column : {&after_epoch, &around_epoch, &one_day}) {
    const ArrayRef array = encode(*column, TimeUnit::Milliseconds);
    for (const int64_t constant : constants) {
      for (const Nullability constant_nullability : {kNN, kN}) {
        const ArrayRef other = ConstantArray::make(timestamp_scalar(constant, TimeUnit::Milliseconds, constant_nullability),
                                                   array.len());
        for (const CompareOperator op : kOperators) {
          SCOPED_TRACE(::testing::Message() << "constant " << constant << " op " << static_cast<int>(op)
                                            << " column " << (column - &after_epoch));
          const Values expected = expected_compare(*column, op, constant);
          // The kernel itself, where it answers.
          const TarnelResult<std::optional<ArrayRef>> direct = datetime_parts_compare(array, other, op, ctx);
          ASSERT_TRUE(direct.ok()) << direct.error().to_string();
          // An empty optional is a valid outcome: the kernel has declined, and for that
          // combination just the two executor checks below apply.
          if (*direct) {
            EXPECT_EQ(rows_of(**direct), expected);
            // A nullable constant makes the result type nullable even when no row is null, because
            // the type follows from the operand types and not from the values.
            EXPECT_EQ((*direct)->dtype().is_nullable(), array.dtype().is_nullable() || constant_nullability == kN);
          }
          // Through the executor, with the constant on either side.
          EXPECT_EQ(rows_of(*binary_array(array, other, to_operator(op))), expected);
          // Swapping the operands needs the mirrored operator to keep the same answer: column < c
          // becomes c > column, while Eq and NotEq stay as they are.
          EXPECT_EQ(rows_of(*binary_array(other, array, to_operator(mirror(op)))), expected);
        }
      }
    }
  }
}

TEST(DateTimePartsCompare, DecidesEarlyOrDeclines) {
  ExecutionCtx ctx(session());
  // The stored days are 10 and 12. The gap at day 11 and the free days on either side give
  // constants whose day matches no row.
  const ArrayRef array = encode({10 * kDayMs + 5, 12 * kDayMs}, TimeUnit::Milliseconds);
  const auto constant = [&](int64_t v) {
    return ConstantArray::make(timestamp_scalar(v, TimeUnit::Milliseconds), array.len());
  };
  const auto answer = [&](int64_t v, CompareOperator op) { return *datetime_parts_compare(array, constant(v), op, ctx); };
  // A day no row has: the days comparison alone is the answer.
  EXPECT_TRUE(answer(11 * kDayMs, CompareOperator::Eq).has_value());
  // Day 9 lies below both stored days, so Gt is true for both rows whatever their time of day.
  EXPECT_TRUE(answer(9 * kDayMs, CompareOperator::Gt).has_value());
  EXPECT_TRUE(answer(13 * kDayMs, CompareOperator::Lte).has_value());
  // A row on the constant's day: the ordering is left to the decode.
  EXPECT_FALSE(answer(10 * kDayMs, CompareOperator::Gt).has_value());
  // The constant is one millisecond into day 12, the day of the second row. Equal days leave the
  // order to seconds and subseconds, so the kernel returns no answer.
  EXPECT_FALSE(answer(12 * kDayMs + 1, CompareOperator::Lt).has_value());
  // Not a constant.
  EXPECT_FALSE(datetime_parts_compare(array, array, CompareOperator::Eq, ctx)->has_value());
}

// Parts still encoded are decoded once, before their extremes and the
// running answer read them: where the parts cannot answer, the answer is the
// comparison over the decoded parts, never a second decode of them.
TEST(DateTimePartsCompare, DecodesEncodedPartsOnce) {
  ExecutionCtx ctx(session());
  const Values values = {10 * kDayMs + 5, 12 * kDayMs};
  const DateTimePartsArray plain = *DateTimePartsArray::from_array(encode(values, TimeUnit::Milliseconds));
  // Wrapping each part in a SharedArray keeps the values but hides their canonical form, so the
  // kernel has to execute the parts before it can read them.
  const ArrayRef array = *DateTimePartsArray::try_new(plain.array().dtype(), SharedArray::make(plain.days()),
                                                      SharedArray::make(plain.seconds()),
                                                      SharedArray::make(plain.subseconds()));
  // The first row is 5 ms into day 10, so its day equals the constant's and the days cannot settle
  // Gt. With plain parts the kernel declines this comparison. Here it has to return one, so that
  // the decoding already done is kept.
  const ArrayRef day10 = ConstantArray::make(timestamp_scalar(10 * kDayMs, TimeUnit::Milliseconds), array.len());
  const std::optional<ArrayRef> answer = *datetime_parts_compare(array, day10, CompareOperator::Gt, ctx);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(rows_of(*answer), expected_compare(values, CompareOperator::Gt, 10 * kDayMs));
  const std::optional<ScalarFnArray> compare = ScalarFnArray::from_array(*answer);
  ASSERT_TRUE(compare.has_value());
  // The first operand of the returned comparison is again a date-time parts array, and its
  // children show whether the decoded parts were carried over.
  const DateTimePartsArray decoded = *DateTimePartsArray::from_array(compare->children()[0]);
  // A part that is still a SharedArray would fail here, as it would have to be decoded again when
  // the comparison runs. A constant passes because it needs no decoding.
  for (const ArrayRef& part : {decoded.days(), decoded.seconds(), decoded.subseconds()}) {
    EXPECT_TRUE(part.is_canonical() || part.is<Constant>());
  }
}

// Each rule's replacement has the rows of the parent it replaces.
TEST(DateTimePartsRules, ParentsMoveOntoTheParts) {
  const Values values = {3 * kDayMs, std::nullopt, 5 * kDayMs, 7 * kDayMs, 9 * kDayMs};
  // With the time of day zero in every row, comparing with a midnight is the same as comparing day
  // numbers, which is what the date-only cases rely on.
  const ArrayRef dates = encode(values, TimeUnit::Milliseconds);  // constant zero time of day
  const ArrayRef times = encode({1, 2 * kDayMs + 3, std::nullopt, 5, 6}, TimeUnit::Milliseconds);
  // Keeps rows 0, 2 and 3, so the null at row 1 of dates is dropped while the null at row 2 of
  // times survives as the second result row.
  const Mask mask = Mask::from_indices(5, {0, 2, 3});
  const auto midnight = [&](int64_t day, Nullability n = kNN, uint64_t len = 5) {
    return ConstantArray::make(timestamp_scalar(day * kDayMs, TimeUnit::Milliseconds, n), len);
  };
  // Days narrowed as the compressor stores them (u16 from 1970 on, i8 around
  // the epoch), under zero times of day.
  const auto midnights = [&](ArrayRef days) {
    // The length is read before days is moved into parts_array, because the two constants need it
    // as well.
    const uint64_t len = days.len();
    const ArrayRef zero = ConstantArray::make(Scalar::primitive(uint8_t{0}, kNN), len);
    return parts_array(timestamp_type(TimeUnit::Milliseconds), std::move(days), zero, zero);
  };
  // A u16 holds days 0 to 65,535, so the bounds -3,653 and 120,000 used below do not fit. They
  // must still order correctly: both rows are above the first, and both differ from the second.
  const ArrayRef u16_days = midnights(prim<uint16_t>({19723, 19750}));
  // An i8 ends at 127, so an upper bound of day 151 cannot be narrowed to it. Wrapped to eight
  // bits it would be -105 and exclude every row, whereas the right answer includes all three.
  const ArrayRef i8_days = midnights(prim<int8_t>({-4, 0, 95}));
  // The default options include both bounds, as the cases show: day 7 is inside 4 to 7, and day -4
  // is inside a range starting at -4.
  const auto between = [](const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper) -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(ArrayRef parent, ScalarFnArray::try_new(make_scalar_fn<BetweenFn>(BetweenOptions{}), {array, lower, upper}));
    return parent.optimized();
  };
  const struct {
    const char* name;
    // The parent is built by a callback inside the loop, so a failure to build it is reported
    // under the name of its case.
    std::function<TarnelResult<ArrayRef>()> parent;
    Values expected;
    bool rewritten_to_parts;
  } cases[] = {
      {"filter of dates", [&] { return dates.filter(mask); }, {3 * kDayMs, 5 * kDayMs, 7 * kDayMs}, true},
      {"filter of times", [&] { return times.filter(mask); }, {1, std::nullopt, 5}, true},
      {"slice", [&] { return times.slice(1, 3); }, {2 * kDayMs + 3, std::nullopt}, true},
      {"whole slice", [&] { return times.slice(0, 5); }, {1, 2 * kDayMs + 3, std::nullopt, 5, 6}, true},
      {"mask", [&] { return mask_array(times, bools({true, false, true, true, false})); },
       {1, std::nullopt, std::nullopt, 5, std::nullopt}, true},
      {"nullable cast", [&] { return encode({1, 2}, TimeUnit::Milliseconds).cast(timestamp_type(TimeUnit::Milliseconds, kN)); },
       {1, 2}, true},
      {"date-only comparison", [&] { return binary_array(dates, midnight(5), Operator::Gte); },
       {0, std::nullopt, 1, 1, 1}, false},
      {"date-only comparison, nullable constant", [&] {
         // Only the constant is nullable here. Day 3 is before day 5 and gives 1, day 5 is not
         // before itself and gives 0, and no null appears.
         return binary_array(encode({3 * kDayMs, 5 * kDayMs}, TimeUnit::Milliseconds),
                             ConstantArray::make(timestamp_scalar(5 * kDayMs, TimeUnit::Milliseconds, kN), 2), Operator::Lt);
       },
       {1, 0}, false},
      {"date-only comparison, day before every stored day", [&] { return binary_array(dates, midnight(-4000), Operator::Gt); },
       {1, std::nullopt, 1, 1, 1}, false},
      {"between", [&] { return between(dates, midnight(4), midnight(7)); }, {0, std::nullopt, 1, 1, 0}, false},
      // A midnight whose day the narrowed days cannot hold: 1960 and 2300 over u16, mid-1970 over i8.
      {"date-only comparison, day below u16 days", [&] { return binary_array(u16_days, midnight(-3653, kNN, 2), Operator::Gt); },
       {1, 1}, false},
      {"date-only comparison, day above u16 days", [&] { return binary_array(u16_days, midnight(120'000, kN, 2), Operator::NotEq); },
       {1, 1}, false},
      {"between, lower bound below u16 days", [&] { return between(u16_days, midnight(-3653, kNN, 2), midnight(19730, kNN, 2)); },
       {1, 0}, false},
      {"between, upper bound above i8 days", [&] { return between(i8_days, midnight(-4, kNN, 3), midnight(151, kNN, 3)); },
       {1, 1, 1}, false},
      {"between, both bounds outside i8 days", [&] { return between(i8_days, midnight(-3653, kNN, 3), midnight(151, kNN, 3)); },
       {1, 1, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> parent = c.parent();
    ASSERT_TRUE(parent.ok()) << parent.error().to_string();
    const ArrayRef optimized = *parent->optimized();
    // Filters, slices, masks and casts must end as a date-time parts array. For comparisons and
    // between, which yield booleans, the flag is false and the rows alone are checked.
    if (c.rewritten_to_parts) {
      EXPECT_TRUE(optimized.is<DateTimeParts>());
    }
    EXPECT_EQ(rows_of(optimized), c.expected);
  }
}

TEST(DateTimePartsTake, TakesEachPartAndFillsRowsOfNullIndices) {
  const ArrayRef array = encode({1'000, 2 * kDayMs + 2'003, 3 * kDayMs + 4}, TimeUnit::Milliseconds);
  const struct {
    const char* name;
    ArrayRef codes;
    Values expected;
  } cases[] = {
      {"plain indices", prim<uint32_t>({2, 0, 0}), {3 * kDayMs + 4, 1'000, 1'000}},
      {"null indices", nullable<uint8_t>({std::nullopt, 1}), {std::nullopt, 2 * kDayMs + 2'003}},
      {"no indices", prim<uint32_t>({}), {}},
  };
  ExecutionCtx ctx(session());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Codes index into the encoded array as dictionary values, so reading the rows asks for a
    // take. Codes {2, 0, 0} repeat a row and change the order.
    const ArrayRef dict = *DictArray::try_new(c.codes, array);
    EXPECT_EQ(rows_of(dict), c.expected);
    // The values are non-nullable, so the result can take its nullability from nothing but the
    // codes.
    EXPECT_EQ(dict.dtype().is_nullable(), c.codes.dtype().is_nullable());
  }
  // Calling the kernel directly shows the parts before any decode. The null index has to become a
  // null in days, since the other two parts stay non-nullable and need some filler value in that
  // row.
  const ArrayRef taken = *datetime_parts_take(array, nullable<uint8_t>({std::nullopt, 2}), ctx);
  const DateTimePartsArray view = *DateTimePartsArray::from_array(taken);
  EXPECT_FALSE(view.seconds().dtype().is_nullable());
  EXPECT_FALSE(view.subseconds().dtype().is_nullable());
  EXPECT_EQ(rows_of(taken), (Values{std::nullopt, 3 * kDayMs + 4}));
}

TEST(DateTimePartsAggregate, ConstantOnlyWhenEveryPartIs) {
  ExecutionCtx ctx(session());
  const struct {
    // The three false cases differ in days, in subseconds and in seconds respectively, so skipping
    // the check of any one part would fail one of them.
    Values values;
    bool constant;
  } cases[] = {
      {{5 * kDayMs + 7, 5 * kDayMs + 7, 5 * kDayMs + 7}, true},
      {{5 * kDayMs + 7, 6 * kDayMs + 7}, false},
      {{5 * kDayMs + 7, 5 * kDayMs + 8}, false},
      {{5 * kDayMs + 1000, 5 * kDayMs + 2000}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*is_constant(encode(c.values, TimeUnit::Milliseconds), ctx), c.constant);
  }
}

TEST(DateTimePartsRegistration, AddsPluginKernelsAndAggregate) {
  const TarnelSession& s = session();
  EXPECT_TRUE(s.get_or_insert_default<ArraySession>()->find(DateTimeParts::id()).has_value());
  const struct {
    const char* parent;
    const char* kernel;
  } rows[] = {
      {"tarnel.binary",
       "RegisteredExecuteParentKernel { _child: DateTimeParts, kernel: CompareExecuteAdaptor(DateTimeParts) }"},
      {"tarnel.dict", "RegisteredExecuteParentKernel { _child: DateTimeParts, kernel: TakeExecuteAdaptor(DateTimeParts) }"},
  };
  for (const auto& row : rows) {
    // Comparing with a one-element vector fixes the number of kernels too: a second registration
    // for the same parent would fail as surely as a missing one.
    EXPECT_EQ(test::parent_kernels(s, Id(row.parent), DateTimeParts::id()), std::vector<std::string>{row.kernel}) << row.parent;
  }
  EXPECT_EQ(test::aggregate_kernel(s, Id("tarnel.is_constant"), DateTimeParts::id()), "DateTimePartsIsConstantKernel");
}

}  // namespace
}  // namespace tarnel::datetime_parts
