/*
 * Checks how a filter is broken into conjuncts, how reported selectivities reorder them, and how
 * conjuncts on the same field are joined. The ordering tests feed observations in and read the
 * order back as indices into the conjunct list, which itself stays in source order. Further tests
 * cover concurrent reports, values that must stop the program, and the grouping of conjuncts by
 * struct field.
 */
#include "tarnel/scan/filter_expr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <tarnel/array/expr/conjuncts.hpp>
#include <tarnel/testing/stops.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

namespace tarnel {
namespace {

Expression positive(const char* field) {
  return gt_expr(get_item(field, root()), lit(Scalar::primitive<int64_t>(0, Nullability::NonNullable)));
}

Expression below(const char* field, int64_t bound) {
  return lt_expr(get_item(field, root()), lit(Scalar::primitive<int64_t>(bound, Nullability::NonNullable)));
}

// The three conjuncts differ only in their field, so and-ing them in this order gives them the
// indices 0, 1 and 2 used throughout.
class FilterExprTest : public ::testing::Test {
 protected:
  Expression a = positive("a"), b = positive("b"), c = positive("c");
};

TEST_F(FilterExprTest, ConjunctsOfNestedAndsInOrder) {
  // Both ways of nesting must flatten to the same list, and before any report the order is the
  // source order.
  for (const Expression& filter : {and_expr(a, and_expr(b, c)), and_expr(and_expr(a, b), c)}) {
    const FilterExpr expr(filter);
    ASSERT_EQ(expr.size(), 3u);
    EXPECT_EQ(expr.conjuncts()[0], a);
    EXPECT_EQ(expr.conjuncts()[2], c);
    EXPECT_EQ(expr.ordering(), (std::vector<size_t>{0, 1, 2}));
  }
}

// With one conjunct there is nothing to reorder, whatever is reported. A plain comparison against
// a literal also has no dynamic updates to follow.
TEST_F(FilterExprTest, ASingleConjunctNeverMoves) {
  FilterExpr expr(a);
  for (double s : {0.0, 1.0, 0.5}) expr.report_selectivity(0, s);
  EXPECT_EQ(expr.ordering(), (std::vector<size_t>{0}));
  EXPECT_FALSE(expr.dynamic_updates(0));
}

TEST_F(FilterExprTest, UnobservedConjunctsRunFirstAndLowEstimatesLead) {
  FilterExpr expr(and_expr(a, and_expr(b, c)));
  expr.report_selectivity(0, 0.9);
  // Only conjunct 0 has been observed, so 1 and 2 move ahead of it despite its estimate and keep
  // their own order.
  EXPECT_EQ(expr.ordering(), (std::vector<size_t>{1, 2, 0}));
  expr.report_selectivity(1, 0.5);
  expr.report_selectivity(2, 0.2);
  EXPECT_EQ(expr.ordering(), (std::vector<size_t>{2, 1, 0}));
  // The estimate is a low quantile: one low observation outweighs a high one.
  expr.report_selectivity(0, 0.01);
  // Conjunct 0 now has the observations 0.9 and 0.01 and is estimated near 0.01, ahead of 0.2 for
  // conjunct 2 and 0.5 for conjunct 1. An average of about 0.46 would have put it second.
  EXPECT_EQ(expr.ordering(), (std::vector<size_t>{0, 2, 1}));
  EXPECT_NEAR(expr.estimates()[0], 0.01, 0.0001);
}

TEST_F(FilterExprTest, EqualEstimatesKeepTheOrder) {
  FilterExpr expr(and_expr(a, b));
  // Reported in reverse, so that a tie settled by the order of arrival would show up as 1, 0.
  expr.report_selectivity(1, 0.0);
  expr.report_selectivity(0, 0.0);
  EXPECT_EQ(expr.ordering(), (std::vector<size_t>{0, 1}));
}

TEST_F(FilterExprTest, TheEstimateOfTwoObservationsIsTheSmaller) {
  FilterExpr expr(and_expr(a, b));
  expr.report_selectivity(0, 0.5);
  expr.report_selectivity(0, 0.9);
  // The tolerance allows for an approximate estimate while still ruling out the mean, 0.7.
  EXPECT_NEAR(expr.estimates()[0], 0.5, 0.005);
}

TEST_F(FilterExprTest, NextConjunctFollowsTheOrderAndTheFlags) {
  FilterExpr expr(and_expr(a, and_expr(b, c)));
  expr.report_selectivity(0, 0.9);  // order 1, 2, 0
  EXPECT_EQ(expr.next_conjunct({true, true, true}), 1u);
  // The flags go by conjunct index, not by place in the order: clearing flag 1 removes the
  // conjunct that would lead, and 2 follows.
  EXPECT_EQ(expr.next_conjunct({true, false, true}), 2u);
  EXPECT_EQ(expr.next_conjunct({true, false, false}), 0u);
  EXPECT_EQ(expr.next_conjunct({false, false, false}), std::nullopt);
}

// The final order depends on how the threads interleave, so the test asks only that no index is
// lost or doubled.
TEST_F(FilterExprTest, ConcurrentReportsLeaveAPermutation) {
  FilterExpr expr(and_expr(a, and_expr(b, c)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Spreads the reports over all three conjuncts, with values from 0.0 to 1.0 in steps of
        // 0.1, so that the order is likely to keep changing while other threads read it.
        expr.report_selectivity(static_cast<size_t>((i + t) % 3), ((i * 7 + t) % 11) / 10.0);
        (void)expr.next_conjunct({true, true, true});
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<size_t> order = expr.ordering();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));
}

TEST(FilterExprDeathTest, SelectivityOutsideTheUnitRangeStops) {
  FilterExpr expr(positive("a"));
  // NaN needs its own case because it compares false with both limits, so a test for being below 0
  // or above 1 would let it through.
  for (const auto& [selectivity, shown] : {std::pair(1.5, "1.5"), std::pair(-0.25, "-0.25"),
                                          std::pair(std::nan(""), "nan")}) {
    EXPECT_STOPS(expr.report_selectivity(0, selectivity),
                 std::string("Other error: selectivity ") + shown + " must be in the range [0.0, 1.0]");
  }
  // The flags must cover the conjuncts; an empty vector stops the program instead of reading past
  // its end.
  EXPECT_DEATH(expr.next_conjunct({}), "index out of bounds");
}

TEST(ConjunctsByField, ConjunctsOnOneFieldBecomeOneWhereTheFirstWas) {
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  const DType table = DType::struct_(
      StructFields::from_pairs({{FieldName("a"), i64}, {FieldName("b"), i64}}), Nullability::NonNullable);
  // The right-hand side is a callable that yields 3 when asked, which is what makes the comparison
  // built from it dynamic.
  auto rhs = std::make_shared<const Rhs>(Rhs{i64, [] { return std::optional<ScalarValue>(ScalarValue::primitive(int64_t{3})); }});
  const Expression dynamic_a =
      dynamic_expr(DynamicComparisonExpr{CompareOperator::Lt, rhs, false}, get_item("a", root()));
  const Expression a = positive("a"), b = positive("b"), a5 = below("a", 5), a9 = below("a", 9);
  // a's members in the one order the grouping gives them, from either order in.
  const Expression a_range = conjuncts_by_field(and_expr(a, a5), table).at(0);
  // Equality depends on the order of the operands, so either arrangement is accepted here. The
  // cases below then reuse this one result, which requires the same arrangement whatever order the
  // filter lists them in.
  EXPECT_TRUE(a_range == *and_collect({a5, a}) || a_range == *and_collect({a, a5})) << a_range.to_string();
  // Only the number of members is checked here; the case with three on one field compares the
  // whole expression from a different input order.
  const Expression a_three = conjuncts_by_field(and_expr(and_expr(a, a5), a9), table).at(0);
  EXPECT_EQ(extract_conjuncts(a_three).size(), 3u) << a_three.to_string();
  const Expression either = or_expr(a, b);
  struct Case {
    const char* name;
    Expression filter;
    DType scope;
    std::vector<Expression> expected;
  };
  // A joined group stands where its first member stood: `a`, `b`, `a5` gives the range on a and
  // then b. An Or across two fields and a dynamic comparison stay separate even when they involve
  // a.
  const std::vector<Case> cases = {
      {"different fields stay apart", and_expr(a, b), table, {a, b}},
      {"a range on one field is one", and_expr(and_expr(a, b), a5), table, {a_range, b}},
      {"the same conjuncts in another order", and_expr(a5, and_expr(b, a)), table, {a_range, b}},
      {"three on one field", and_expr(and_expr(a9, a5), a), table, {a_three}},
      {"an Or over two fields is its own", and_expr(and_expr(either, a5), a), table, {either, a_range}},
      {"a dynamic comparison is its own", and_expr(and_expr(dynamic_a, a5), a), table, {dynamic_a, a_range}},
      {"outside a struct nothing joins", and_expr(gt_expr(root(), lit(Scalar::primitive<int64_t>(0, Nullability::NonNullable))),
                                                  lt_expr(root(), lit(Scalar::primitive<int64_t>(5, Nullability::NonNullable)))),
       i64, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expectation means that nothing should be joined, so the filter's own conjuncts are
    // compared instead.
    const std::vector<Expression> expected = c.expected.empty() ? extract_conjuncts(c.filter) : c.expected;
    const std::vector<Expression> joined = conjuncts_by_field(c.filter, c.scope);
    // Sizes must match before the loop, which indexes both lists by the same counter.
    ASSERT_EQ(joined.size(), expected.size());
    for (size_t i = 0; i < joined.size(); ++i) EXPECT_EQ(joined[i], expected[i]) << joined[i].to_string();
  }
}

}  // namespace
}  // namespace tarnel
