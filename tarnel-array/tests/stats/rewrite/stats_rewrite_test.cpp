// The statistics rewrite: what each built-in rule builds for the predicates
// of its function, the guards of float operands, the recursion through And,
// Or and between, the errors, and the rule registry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_in/is_in.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/like/like.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/row_count/row_count.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/rewrite/builtin_rules.hpp"
#include "tarnel/array/stats/rewrite/stats_session.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

// Turns predicates over a fixed six-column struct into expressions over zone statistics and
// compares each answer with a tree built by hand. A falsification is an expression that, when true
// for a zone, proves that no row there satisfies the predicate. Most tests go through falsify(),
// which reports failure in its outer layer and "no proof available" as an empty optional inside
// it. Others call single rules and guard helpers directly with a context made of session and
// scope. The session tests then show that alternatives are joined by Or in registration order, so
// the order of rules shapes the expected trees.
DType scope() {
  return DType::struct_(
      StructFields::from_dtypes(FieldNames{"i", "j", "f", "g", "s", "b"},
                                {DType::primitive(PType::I64, N), DType::primitive(PType::I64, Y),
                                 DType::primitive(PType::F64, Y), DType::primitive(PType::F32, N), DType::utf8(Y),
                                 DType::boolean(Y)}),
      N);
}

// A column is named, not resolved, here; the name is looked up in the scope during the rewrite, so
// an unknown name surfaces as an error from falsify().
Expression col(const char* name) { return get_item(FieldName(name), root()); }
Expression i64(int64_t v) { return lit(Scalar::from_i64(v)); }
Expression f64(double v) { return lit(Scalar::from_f64(v)); }
Expression u64(uint64_t v) { return lit(Scalar::from_u64(v)); }
Expression str(std::string_view v) { return lit(Scalar::from_str(v)); }
Expression bool_lit(bool v) { return lit(Scalar::boolean(v, N)); }
// The aggregate function is dereferenced without a check, so s must be a statistic that has one.
Expression stat(const Expression& e, Stat s) { return stat_fn_expr(e, *stat_aggregate_fn(s)); }
Expression min(const Expression& e) { return stat(e, Stat::Min); }
Expression max(const Expression& e) { return stat(e, Stat::Max); }
Expression nulls(const Expression& e) { return stat(e, Stat::NullCount); }
// The zero is a u64 because a NaN count has that type; a literal of another type would give a
// different expected tree.
Expression no_nans(const Expression& e) { return eq_expr(stat(e, Stat::NaNCount), u64(0)); }
// This proof is its own aggregate and has no Stat value, so it cannot go through stat().
Expression all_non_nan(const Expression& e) { return stat_fn_expr(e, make_aggregate_fn<AllNonNanAggregate>()); }

// The result has two layers: the outer one is an error or a success, the inner one is empty when
// no rule can disprove the predicate. Tests therefore write two dereferences to reach the
// expression.
RewriteResult falsify(const Expression& predicate) {
  return falsify_with_stats(predicate, scope(), array_library_session());
}

// And is disproved as soon as one side is, so the proofs of its sides are joined by Or, and a side
// without a proof is dropped. Or needs both sides disproved, so one missing side leaves no proof
// for the whole. Float comparisons appear twice because there are two ways to show a zone free of
// NaN, and the bounds count only under one of them.
TEST(StatsRewrite, FalsificationsOfTheBuiltInRules) {
  const Expression i = col("i"), j = col("j"), f = col("f"), s = col("s");
  const Expression nan = f64(std::numeric_limits<double>::quiet_NaN());
  const Expression empty_list = lit(Scalar::list(DType::primitive(PType::I64, N), {}, N));
  const Expression list_12 = lit(Scalar::list(DType::primitive(PType::I64, N), {Scalar::from_i64(1), Scalar::from_i64(2)}, N));
  const Expression list_f12 =
      lit(Scalar::list(DType::primitive(PType::F64, N), {Scalar::from_f64(1.0), Scalar::from_f64(2.0)}, N));
  // An element is ruled out when it lies outside the zone's range, and the And demands this of
  // both elements. With min 3.0 and max 5.0, 3.0 > 1.0 and 3.0 > 2.0 hold, so neither element can
  // occur. With min 1.5 and max 5.0 the term for 2.0 fails and the zone must be read.
  const Expression float_terms = and_expr(or_expr(lt_expr(max(f), f64(1.0)), gt_expr(min(f), f64(1.0))),
                                          or_expr(lt_expr(max(f), f64(2.0)), gt_expr(min(f), f64(2.0))));
  // try_new can fail; value() takes success for granted, so members must fit dtype.
  const auto set_of = [](const DType& dtype, std::vector<Scalar> members) {
    return ValueSet::try_new(dtype, members, array_library_session()).value();
  };
  const auto empty_set = set_of(DType::primitive(PType::I64, N), {});
  // The same set goes into the predicate and into the expected tree, since the rewrite passes it
  // on whole instead of unrolling it into a term per member as it does for lists.
  const auto set_12 = set_of(DType::primitive(PType::I64, N), {Scalar::from_i64(2), Scalar::from_i64(1)});
  const auto set_f12 = set_of(DType::primitive(PType::F64, N), {Scalar::from_f64(1.0), Scalar::from_f64(2.0)});
  struct Case {
    const char* name;
    Expression predicate;
    // Empty means that the rewrite succeeds but offers no proof, which is different from an error.
    std::optional<Expression> expected;
  };
  // For i = 5, a zone with min 6 passes the first term; i != 5 is disproved only when min and max
  // are both 5. For i < j, min(i) = 8 and max(j) = 8 leave no smaller i. Strings starting with
  // "abc" lie from "abc" up to but excluding "abd", so min >= "abd" or max < "abc" excludes them.
  // The upper bound raises the last prefix character by one, which turns "z" into "{" and has no
  // answer for U+10FFFF. Without a wildcard the upper test is a strict comparison with the text
  // itself.
  const Case cases[] = {
      // Comparisons of integers: one alternative, unguarded.
      {"gt", gt_expr(i, i64(10)), lte_expr(max(i), i64(10))},
      {"gte", gte_expr(i, i64(10)), lt_expr(max(i), i64(10))},
      {"lt", lt_expr(i, i64(10)), gte_expr(min(i), i64(10))},
      {"lte", lte_expr(i, i64(10)), gt_expr(min(i), i64(10))},
      {"eq", eq_expr(i, i64(5)), or_expr(gt_expr(min(i), i64(5)), gt_expr(i64(5), max(i)))},
      {"not eq", not_eq_expr(i, i64(5)), and_expr(eq_expr(min(i), i64(5)), eq_expr(max(i), i64(5)))},
      {"two columns", lt_expr(i, j), gte_expr(min(i), max(j))},
      // Floats: the NaN-count form, then the all-non-NaN form.
      {"float gt", gt_expr(f, f64(10.0)),
       or_expr(and_expr(no_nans(f), lte_expr(max(f), f64(10.0))),
               and_expr(all_non_nan(f), lte_expr(max(f), f64(10.0))))},
      {"NaN literal never prunes", gt_expr(f, nan),
       or_expr(and_expr(and_expr(no_nans(f), bool_lit(false)), lte_expr(max(f), nan)),
               and_expr(and_expr(all_non_nan(f), bool_lit(false)), lte_expr(max(f), nan)))},
      // Connectives recurse.
      {"and: either side", and_expr(gt_expr(i, i64(1)), lt_expr(j, i64(2))),
       or_expr(lte_expr(max(i), i64(1)), gte_expr(min(j), i64(2)))},
      {"and: one side", and_expr(col("b"), lt_expr(j, i64(2))), gte_expr(min(j), i64(2))},
      {"or: both sides", or_expr(gt_expr(i, i64(1)), lt_expr(j, i64(2))),
       and_expr(lte_expr(max(i), i64(1)), gte_expr(min(j), i64(2)))},
      {"or: one side missing", or_expr(gt_expr(i, i64(1)), col("b")), std::nullopt},
      {"between", between(i, i64(5), i64(10), BetweenOptions{Strictness::Strict, Strictness::NonStrict}),
       or_expr(gte_expr(i64(5), max(i)), gt_expr(min(i), i64(10)))},
      // Null tests.
      {"is null", is_null(j), or_expr(eq_expr(nulls(j), u64(0)), all_non_null_expr(j))},
      {"is not null", is_not_null(j), or_expr(eq_expr(nulls(j), row_count_expr()), all_null_expr(j))},
      // LIKE prefixes.
      {"like prefix", like_expr(s, str("abc%")), or_expr(gte_expr(min(s), str("abd")), lt_expr(max(s), str("abc")))},
      {"like underscore", like_expr(s, str("ab_d")), or_expr(gte_expr(min(s), str("ac")), lt_expr(max(s), str("ab")))},
      {"like exact", like_expr(s, str("abc")), or_expr(gt_expr(min(s), str("abc")), lt_expr(max(s), str("abc")))},
      {"like escaped", like_expr(s, str("a\\%b%")), or_expr(gte_expr(min(s), str("a%c")), lt_expr(max(s), str("a%b")))},
      {"like escaped only", like_expr(s, str("a\\%")), or_expr(gt_expr(min(s), str("a%")), lt_expr(max(s), str("a%")))},
      {"like z", like_expr(s, str("z%")), or_expr(gte_expr(min(s), str("{")), lt_expr(max(s), str("z")))},
      {"like leading wildcard", like_expr(s, str("%abc")), std::nullopt},
      {"like leading underscore", like_expr(s, str("_bc")), std::nullopt},
      {"like last character", like_expr(s, str("a\U0010FFFF%")), std::nullopt},
      {"ilike", like_expr(s, str("abc%"), {false, true}), std::nullopt},
      {"not like", like_expr(s, str("abc%"), {true, false}), std::nullopt},
      {"like column pattern", like_expr(s, s), std::nullopt},
      {"like null pattern", like_expr(s, null_literal(DType::utf8(Y))), std::nullopt},
      // List membership.
      {"contains in empty list", list_contains_expr(empty_list, i), bool_lit(true)},
      {"contains in empty list, float needle: no guard",
       list_contains_expr(lit(Scalar::list(DType::primitive(PType::F64, N), {}, N)), f), bool_lit(true)},
      {"contains", list_contains_expr(list_12, i),
       and_expr(or_expr(lt_expr(max(i), i64(1)), gt_expr(min(i), i64(1))),
                or_expr(lt_expr(max(i), i64(2)), gt_expr(min(i), i64(2))))},
      // A float needle: each element's term under the NaN-count guard, then
      // under the all-non-NaN guard.
      {"contains, float needle", list_contains_expr(list_f12, f),
       or_expr(and_expr(no_nans(f), float_terms), and_expr(all_non_nan(f), float_terms))},
      // Set membership: one search of the sorted members per zone.
      {"in empty set", is_in_expr(i, empty_set), bool_lit(true)},
      {"in set", is_in_expr(i, set_12), no_member_between_expr(min(i), max(i), set_12)},
      {"in set, float needle", is_in_expr(f, set_f12),
       or_expr(and_expr(no_nans(f), no_member_between_expr(min(f), max(f), set_f12)),
               and_expr(all_non_nan(f), no_member_between_expr(min(f), max(f), set_f12)))},
      // No rules at all.
      {"bare bool column", col("b"), std::nullopt},
  };
  // An ASSERT that fails leaves the whole test, so later cases do not run; an EXPECT that fails
  // moves on to the next case.
  for (const Case& c : cases) {
    auto got = falsify(c.predicate);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    if (!c.expected) {
      // The streamed text is evaluated only when the expectation fails, that is, when there is an
      // expression to print; on success the empty optional is not dereferenced.
      EXPECT_FALSE(got->has_value()) << c.name << ": " << **got;
    } else {
      ASSERT_TRUE(got->has_value()) << c.name;
      EXPECT_EQ(**got, *c.expected) << c.name << "\n got: " << **got << "\nwant: " << *c.expected;
    }
  }
}

// Between is its two comparisons joined by And, whose rules guard a float
// operand against NaN: nothing is added for a zone of NaN only.
TEST(StatsRewrite, BetweenIsTheFalsificationOfItsTwoComparisons) {
  const Expression f = col("f");
  const Expression i = col("i");
  const Expression nan = f64(std::numeric_limits<double>::quiet_NaN());
  const Expression inf = f64(std::numeric_limits<double>::infinity());
  // The second tuple has NaN and infinity as bounds, so the NaN literal brings in its constant
  // false guard and both forms must place it alike. The integer tuple checks the form without
  // guards.
  for (const auto& [value, lower, upper] : {std::tuple{f, f64(1.0), f64(2.0)}, std::tuple{f, nan, inf},
                                            std::tuple{i, i64(1), i64(2)}}) {
    // The operators have to mirror the options given to between below: a strict lower bound is
    // lower < value and a non-strict upper bound is value <= upper. The optional is copied out, so
    // it outlives the temporary result.
    const std::optional<Expression> range = *falsify(and_expr(lt_expr(lower, value), lte_expr(value, upper)));
    ASSERT_TRUE(range.has_value());
    const std::optional<Expression> got =
        *falsify(between(value, lower, upper, BetweenOptions{Strictness::Strict, Strictness::NonStrict}));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *range) << *got;
  }
}

// A dynamic comparison takes its right side from a callback, so the rewrite cannot fold the value
// in. It hands the same Rhs object to the new comparison, and the value is obtained when that one
// is evaluated.
TEST(StatsRewrite, DynamicComparisonMovesOntoTheExtreme) {
  auto rhs = std::make_shared<const Rhs>(Rhs{DType::primitive(PType::I64, N), [] {
                                               return std::optional<ScalarValue>(ScalarValue::primitive(int64_t{3}));
                                             }});
  // With a right side of 3, i < 3 is disproved by min(i) >= 3. Lt therefore becomes Gte on the
  // minimum, and the last member of the expression flips from true to false along with the
  // operator.
  const Expression predicate = dynamic_expr(DynamicComparisonExpr{CompareOperator::Lt, rhs, true}, col("i"));
  auto got = falsify(predicate);
  // The error is read only if there is one; a success without a value prints "none" instead.
  ASSERT_TRUE(got.ok() && got->has_value()) << (got.ok() ? "none" : got.error().to_string());
  EXPECT_EQ(**got, dynamic_expr(DynamicComparisonExpr{CompareOperator::Gte, rhs, false}, min(col("i"))));
  // Equality would have to be checked against both extremes, and this rewrite moves the comparison
  // onto one, so it offers no proof.
  const Expression eq = dynamic_expr(DynamicComparisonExpr{CompareOperator::Eq, rhs, true}, col("i"));
  EXPECT_FALSE(falsify(eq)->has_value());

  // Over floats both rules answer: the NaN-count guard first, then the
  // all-non-NaN guard, around the same comparison of the maximum.
  auto float_rhs = std::make_shared<const Rhs>(Rhs{DType::primitive(PType::F64, N), [] {
                                                     return std::optional<ScalarValue>(ScalarValue::primitive(2.5));
                                                   }});
  const Expression f = col("f");
  const Expression above = dynamic_expr(DynamicComparisonExpr{CompareOperator::Gt, float_rhs, true}, f);
  // The negation of f > x is f <= x for the largest value, so Gt becomes Lte on the maximum, again
  // sharing the right side.
  const Expression at_most = dynamic_expr(DynamicComparisonExpr{CompareOperator::Lte, float_rhs, false}, max(f));
  auto floats = falsify(above);
  ASSERT_TRUE(floats.ok() && floats->has_value()) << (floats.ok() ? "none" : floats.error().to_string());
  EXPECT_EQ(**floats, or_expr(and_expr(no_nans(f), at_most), and_expr(all_non_nan(f), at_most)));
}

// Verification is the opposite proof: when true, the predicate holds for each row of the zone. The
// null tests mirror each other, so a null count of 0 verifies is_not_null and falsifies is_null,
// while a null count equal to the row count verifies is_null and falsifies is_not_null.
TEST(StatsRewrite, VerificationsAndArithmetic) {
  // Rules called directly need the context that falsify_with_stats otherwise supplies.
  const StatsRewriteCtx ctx{array_library_session(), scope()};
  const Expression j = col("j");
  EXPECT_EQ(**IsNullNullCountStatsRewrite::verify(is_null(j), ctx), eq_expr(nulls(j), row_count_expr()));
  EXPECT_EQ(**IsNullAllNullStatsRewrite::verify(is_null(j), ctx), all_null_expr(j));
  EXPECT_EQ(**IsNotNullNullCountStatsRewrite::verify(is_not_null(j), ctx), eq_expr(nulls(j), u64(0)));
  EXPECT_EQ(**IsNotNullAllNonNullStatsRewrite::verify(is_not_null(j), ctx), all_non_null_expr(j));
  // Knowing that no value is null can disprove is_null but cannot prove it, so this rule has no
  // verification.
  EXPECT_FALSE(IsNullAllNonNullStatsRewrite::verify(is_null(j), ctx)->has_value());
  // Arithmetic has no falsification from either binary rule.
  const Expression sum = binary_expr(Operator::Add, col("i"), j);
  EXPECT_FALSE(BinaryNanCountStatsRewrite::falsify(sum, ctx)->has_value());
  EXPECT_FALSE(BinaryAllNonNanStatsRewrite::falsify(sum, ctx)->has_value());
}

// The type check belongs to falsify_with_stats. A rule called directly with a sum just returns
// nothing, but the same sum passed through the entry point is an error.
TEST(StatsRewrite, NonBooleanPredicatesAreErrors) {
  const std::string message = "Other error: Stats rewrites require a boolean predicate, got i64";
  auto top = falsify(binary_expr(Operator::Add, col("i"), col("i")));
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().to_string(), message);
  // Inside a connective too, whichever side it is on.
  auto inner = falsify(or_expr(gt_expr(col("i"), i64(1)), binary_expr(Operator::Add, col("i"), col("i"))));
  // The left side alone has a valid falsification, max(i) <= 1, yet the error of the right side
  // decides the result and is not reduced to "no proof".
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error().to_string(), message);
  // A column absent from the scope is an error too, not an empty answer.
  EXPECT_FALSE(falsify(gt_expr(col("nope"), i64(1))).ok());
}

// A guard states what must hold before the minimum and maximum of an operand may be used. Literals
// are settled at once: 1.5 and null need nothing, while NaN gets the condition false, so a proof
// joined to it by And can never hold. Columns depend on their type: integers need no guard, and a
// float column needs its NaN count to be 0.
TEST(StatsRewrite, GuardsOfOperands) {
  const StatsRewriteCtx ctx{array_library_session(), scope()};
  struct Case {
    Expression operand;
    NanGuard::Kind nan_count;
    // Empty goes with NotNeeded; the table has a condition just for the Condition kind.
    std::optional<Expression> condition;
  };
  const Case cases[] = {
      {f64(1.5), NanGuard::Kind::NotNeeded, std::nullopt},
      {f64(std::nan("")), NanGuard::Kind::Condition, bool_lit(false)},
      {null_literal(DType::primitive(PType::F64, Y)), NanGuard::Kind::NotNeeded, std::nullopt},
      {col("i"), NanGuard::Kind::NotNeeded, std::nullopt},
      {col("g"), NanGuard::Kind::Condition, no_nans(col("g"))},
  };
  for (const Case& c : cases) {
    auto g = nan_count_guard(ctx, c.operand);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->kind, c.nan_count) << c.operand;
    EXPECT_EQ(g->condition, c.condition) << c.operand;
  }
  // The pair guards do not look into the proof, they wrap it or hand it back, so a plain literal
  // is enough to see where it ends up.
  const Expression proof = bool_lit(true);
  EXPECT_EQ(**guard_pair_nan_count(ctx, col("i"), i64(1), proof), proof);
  // With no float operand the two guards would yield the same bare proof. The NaN-count form
  // returns it and this one stays empty, so an integer comparison appears once in the Or instead
  // of twice.
  EXPECT_FALSE(guard_pair_all_non_nan(ctx, col("i"), i64(1), proof)->has_value());
  // Guards nest from left to right with the proof last: (left guard and right guard) and proof.
  EXPECT_EQ(**guard_pair_all_non_nan(ctx, col("f"), col("g"), proof),
            and_expr(and_expr(all_non_nan(col("f")), all_non_nan(col("g"))), proof));
}

TEST(StatsRewrite, StatisticsThroughCasts) {
  const StatsRewriteCtx ctx{array_library_session(), scope()};
  const DType f64_type = DType::primitive(PType::F64, N);
  // Converting integers to floats never reverses their order, so the cast of the maximum is the
  // maximum of the cast. A statistic of the column itself can then serve the widened expression.
  const Expression widened = cast(col("i"), f64_type);
  EXPECT_EQ(stat_expression(widened, Stat::Max, ctx), cast(max(col("i")), f64_type));
  // The step through a cast covers the extremes here; the null count gets no expression at all.
  EXPECT_FALSE(stat_expression(widened, Stat::NullCount, ctx).has_value());
  // Text does not keep the order of numbers: the extreme is asked of the cast itself.
  const Expression text = cast(col("i"), DType::utf8(N));
  // As numbers 9 < 10, but as text "9" sorts after "10", so the cast of the numeric maximum would
  // be a wrong bound for the text.
  EXPECT_EQ(stat_expression(text, Stat::Max, ctx), max(text));
  // A float from an integer cannot be NaN; a float from a float is NaN where its input is.
  EXPECT_EQ(nan_count_guard(ctx, widened)->kind, NanGuard::Kind::NotNeeded);
  // The condition names column g and not the cast around it, so the NaN count of the column itself
  // answers it.
  const NanGuard narrowed = *nan_count_guard(ctx, cast(col("g"), f64_type));
  EXPECT_EQ(narrowed.condition, no_nans(col("g")));
}

// A literal is treated as a single value: its maximum is itself, and its null or NaN count is 1
// when it is null or NaN.
TEST(StatsRewrite, LiteralStatistics) {
  EXPECT_EQ(literal_stat(i64(5), Stat::Max), i64(5));
  EXPECT_FALSE(literal_stat(i64(5), Stat::Sum).has_value());
  EXPECT_EQ(literal_stat(null_literal(DType::primitive(PType::I64, Y)), Stat::NullCount), u64(1));
  EXPECT_EQ(literal_stat(f64(std::nan("")), Stat::NaNCount), u64(1));
  // An integer has no NaN count, so the answer is empty and not 0.
  EXPECT_FALSE(literal_stat(i64(5), Stat::NaNCount).has_value());
  EXPECT_FALSE(literal_stat(col("i"), Stat::Max).has_value());
}

// A rule that answers a fixed literal, to see where registration puts it.
struct ExtraBinaryRule {
  static constexpr std::string_view name = "ExtraBinaryRule";
  // The id decides which predicates consult the rule; with this one it is asked about any binary
  // expression.
  static Id scalar_fn_id() { return BinaryFn::id(); }
  // The answer ignores its arguments. A false alternative joined by Or proves nothing, so it
  // changes the tree but not which zones can be skipped. A rule may leave out verify, as this one
  // does.
  static RewriteResult falsify(const Expression&, const StatsRewriteCtx&) {
    return std::optional<Expression>(lit(Scalar::boolean(false, Nullability::NonNullable)));
  }
};

TEST(StatsSession, RegisteredRulesJoinTheAlternatives) {
  // The test brings its own StatsSession, which starts with the built-in rules, so the extra rule
  // does not reach the session that the other tests share.
  const TarnelSession session = TarnelSession::empty().with(StatsSession());
  const Expression predicate = gt_expr(col("f"), f64(1.0));
  // The list is taken before registration and held by shared pointer to const; registering must
  // build a new list and leave this one as it is.
  const std::shared_ptr<const StatsSession::RuleList> before =
      session.get_or_insert_default<StatsSession>()->rules(BinaryFn::id());
  // Asking for the StatsSession again yields the same registry, so a rule added through this
  // handle is seen by the rewrite below.
  session.get_or_insert_default<StatsSession>()->register_rule(stats_rewrite_rule<ExtraBinaryRule>());
  ASSERT_EQ(before->size(), 2u);  // a list taken earlier is not changed
  auto got = falsify_with_stats(predicate, scope(), session);
  ASSERT_TRUE(got.ok() && got->has_value());
  const Expression first = and_expr(no_nans(col("f")), lte_expr(max(col("f")), f64(1.0)));
  const Expression second = and_expr(all_non_nan(col("f")), lte_expr(max(col("f")), f64(1.0)));
  // Alternatives are folded from the left, (first or second) or new, which shows that a registered
  // rule goes behind the built-in ones.
  EXPECT_EQ(**got, or_expr(or_expr(first, second), bool_lit(false)));
}

// Functions by their ids, each with its rules in order, inside the lock
// that guards them.
TEST(StatsSession, DebugFormKeysTheRulesByFunctionId) {
  // empty() has no rules at all, unlike the default constructor, which installs the built-in ones.
  const StatsSession session = StatsSession::empty();
  EXPECT_EQ(to_debug_string(session), "StatsSession { rewrite_rules: RwLock { data: {} } }");
  session.register_rule(stats_rewrite_rule<ExtraBinaryRule>());
  // Registering the same rule twice keeps both entries; the registry does not remove duplicates.
  session.register_rule(stats_rewrite_rule<ExtraBinaryRule>());
  EXPECT_EQ(to_debug_string(session),
            "StatsSession { rewrite_rules: RwLock { data: {Id(\"tarnel.binary\"): [ExtraBinaryRule, ExtraBinaryRule]} } }");
  EXPECT_EQ(to_debug_string_pretty(session),
            "StatsSession {\n"
            "    rewrite_rules: RwLock {\n"
            "        data: {\n"
            "            Id(\"tarnel.binary\"): [\n"
            "                ExtraBinaryRule,\n"
            "                ExtraBinaryRule,\n"
            "            ],\n"
            "        },\n"
            "    },\n"
            "}");
}

// This order is what puts the NaN-count form ahead of the all-non-NaN form in the falsifications
// above, so reordering the defaults changes those trees as well.
TEST(StatsSession, DefaultRulesInOrder) {
  const StatsSession session;
  // The list is dereferenced unchecked, so the id must belong to a function that has rules.
  auto names = [&](Id id) {
    std::vector<std::string_view> out;
    for (const StatsRewriteRule& r : *session.rules(id)) out.push_back(r.name());
    return out;
  };
  EXPECT_EQ(names(BinaryFn::id()),
            (std::vector<std::string_view>{"BinaryNanCountStatsRewrite", "BinaryAllNonNanStatsRewrite"}));
  // Three rules are listed, yet falsifying is_null gives two alternatives: the all-null rule can
  // only verify it and adds nothing to the Or.
  EXPECT_EQ(names(IsNullFn::id()),
            (std::vector<std::string_view>{"IsNullNullCountStatsRewrite", "IsNullAllNonNullStatsRewrite",
                                           "IsNullAllNullStatsRewrite"}));
  EXPECT_EQ(names(LikeFn::id()), (std::vector<std::string_view>{"LikeStatsRewrite"}));
  EXPECT_EQ(names(IsInFn::id()),
            (std::vector<std::string_view>{"IsInNanCountStatsRewrite", "IsInAllNonNanStatsRewrite"}));
  // A function without rules yields a null pointer and not an empty list, so callers have to test
  // for it.
  EXPECT_EQ(StatsSession::empty().rules(BinaryFn::id()), nullptr);
}

}  // namespace
}  // namespace tarnel
