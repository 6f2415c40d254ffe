// The soundness of pruning: over random zones and random predicates, a zone
// whose falsification evaluates to true never holds a row that satisfies the
// predicate. The statistics are computed by the aggregate functions, as the
// zone maps compute them, and floats include NaNs of both signs, both zeros
// and infinities.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/aggregate_fn/accumulator.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/expr/transform.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_in/is_in.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/like/like.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/row_count/row_count.hpp"
#include "tarnel/array/scalar_fn/fns/stat/stat_fn.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/rewrite/stats_session.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::Y;

// Draws 300 random predicates and asks falsify_with_stats for an expression over statistics that
// is true only when no row can match. For each predicate that has one, eight random zones are
// built; the statistics in the expression are replaced by literals computed from the zone and the
// rest is folded on scalars. When that gives true, the predicate is evaluated over the actual rows
// and none may come out true. One Generator with a fixed seed supplies predicates and zones, so a
// failure repeats with the same toolchain.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Literals and rows are drawn from the same small pools, so values often coincide and zone bounds
// are hit exactly. A nullopt stands for null.
const std::vector<std::optional<double>> kFloats = {-kInf, -1.5, -0.0, 0.0, 1.5, 2.0, kInf, kNaN, -kNaN, std::nullopt};
// The null must stay last: the list_contains case picks among the entries before it and
// dereferences them.
const std::vector<std::optional<int64_t>> kInts = {-3, -1, 0, 1, 2, 3, std::nullopt};
const std::vector<std::optional<std::string_view>> kTexts = {"", "a", "ab", "abc", "abd", "b", "a%", "é", std::nullopt};
// Covers patterns with a literal prefix (a%, ab_, é%), with a leading wildcard (%b, _), without
// one (abc, b), with an escaped percent sign, and the empty pattern.
const std::vector<std::string_view> kPatterns = {"a%", "ab_", "abc", "%b", "a\\%", "é%", "_", "b", ""};

// The fields built in zone() are matched to these by position, so order and types must agree in
// both places.
DType scope() {
  return DType::struct_(StructFields::from_dtypes(FieldNames{"x", "y", "s"}, {DType::primitive(PType::F64, Y),
                                                                             DType::primitive(PType::I64, Y),
                                                                             DType::utf8(Y)}),
                        Nullability::NonNullable);
}

Expression col(const char* name) { return get_item(FieldName(name), root()); }

// A nullable primitive column (also when no value is null).
template <class T>
ArrayRef nullable_column(const std::vector<std::optional<T>>& values) {
  std::vector<T> raw;
  test::Bools valid;
  for (const auto& v : values) {
    // A null row stores a zero value as a filler; only the validity entry marks it as null.
    raw.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
  }
  return PrimitiveArray::from_values<T>(std::span<const T>(raw), Validity::from_array(test::bool_column(valid)))
      .into_array();
}

// Holds the one random engine behind predicates and zones. Adding, removing or reordering a draw
// changes everything generated after it.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // A uniform index from 0 to n - 1. n must be at least 1, since n - 1 wraps around for 0.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  template <class T>
  const T& one_of(const std::vector<T>& pool) {
    return pool[pick(pool.size())];
  }

  // A drawn null becomes a null literal of the column's type, so the operands still agree in type.
  Expression float_lit() {
    const std::optional<double> v = one_of(kFloats);
    return v ? lit(Scalar::from_f64(*v)) : null_literal(DType::primitive(PType::F64, Y));
  }
  Expression int_lit() {
    const std::optional<int64_t> v = one_of(kInts);
    return v ? lit(Scalar::from_i64(*v)) : null_literal(DType::primitive(PType::I64, Y));
  }
  Expression text_lit() {
    const std::optional<std::string_view> v = one_of(kTexts);
    return v ? lit(Scalar::from_str(*v)) : null_literal(DType::utf8(Y));
  }

  // A column and a literal of its type.
  std::pair<Expression, Expression> operand_pair() {
    switch (pick(3)) {
      case 0: return {col("x"), float_lit()};
      case 1: return {col("y"), int_lit()};
      default: return {col("s"), text_lit()};
    }
  }

  // A literal of the column's type.
  Expression operand_pair_of(const Expression& column) {
    // A column that is neither x nor y is taken to be s.
    return column == col("x") ? float_lit() : (column == col("y") ? int_lit() : text_lit());
  }

  // A set of 0 to 9 values of the column's type, with a null now and then.
  std::shared_ptr<const ValueSet> set_for(const Expression& column) {
    std::vector<Scalar> members;
    // Members are drawn with replacement, so duplicates can be handed in as well as nulls.
    for (size_t n = pick(10); n > 0; --n) members.push_back(*literal_value(operand_pair_of(column)));
    const DType dtype = column == col("x") ? DType::primitive(PType::F64, Y)
                                           : (column == col("y") ? DType::primitive(PType::I64, Y) : DType::utf8(Y));
    return ValueSet::try_new(dtype, members, array_library_session()).value();
  }

  // With depth 0 only kinds 0 to 8 are drawn, which do not recurse; 9 and 10 are And and Or over
  // two predicates of depth - 1. A start at depth 2 therefore ends in at most four leaves.
  Expression predicate(int depth) {
    const size_t kind = pick(depth > 0 ? 11 : 9);
    auto [column, value] = operand_pair();
    switch (kind) {
      case 0:
      case 1: {
        // The first six Operator values must be the comparisons for this cast to give a valid
        // predicate. Two case labels share the body, so comparisons come up twice as often as
        // another leaf, with the literal on either side.
        const Operator op = static_cast<Operator>(pick(6));
        return pick(2) == 0 ? binary_expr(op, column, value) : binary_expr(op, value, column);
      }
      // A column against itself: both sides have identical bounds, whatever the zone holds.
      case 2: return binary_expr(static_cast<Operator>(pick(6)), column, column);
      case 3: {
        // Bounds are never null here: the between kernel does not yet take a
        // null bound that becomes a constant only when executed.
        auto [c, lo] = operand_pair();
        while (literal_value(lo)->is_null()) lo = operand_pair_of(c);
        // Drawn independently of lo, so hi may be the smaller one and the range empty.
        Expression hi = operand_pair_of(c);
        while (literal_value(hi)->is_null()) hi = operand_pair_of(c);
        return between(c, lo, hi, BetweenOptions{static_cast<Strictness>(pick(2)), static_cast<Strictness>(pick(2))});
      }
      case 4: return pick(2) == 0 ? is_null(column) : is_not_null(column);
      case 5: return like_expr(col("s"), lit(Scalar::from_str(one_of(kPatterns))));
      case 6: {
        std::vector<Scalar> elements;
        // pick(size - 1) can never reach the trailing null, so the dereference holds and the
        // elements suit the non-nullable element type. Lists have 0 to 2 elements, the empty one
        // included.
        for (size_t n = pick(3); n > 0; --n) elements.push_back(Scalar::from_i64(*kInts[pick(kInts.size() - 1)]));
        const Expression list = lit(Scalar::list(DType::primitive(PType::I64, Nullability::NonNullable),
                                                 std::move(elements), Nullability::NonNullable));
        return list_contains_expr(list, col("y"));
      }
      case 7: {
        // Puts a cast between column and comparison: the statistics of y are i64 while the literal
        // is f64 and may be NaN, infinite or null.
        const Expression widened = cast(col("y"), DType::primitive(PType::F64, Y));
        return binary_expr(static_cast<Operator>(pick(6)), widened, float_lit());
      }
      case 8: return is_in_expr(column, set_for(column));
      case 9: return and_expr(predicate(depth - 1), predicate(depth - 1));
      default: return or_expr(predicate(depth - 1), predicate(depth - 1));
    }
  }

  ArrayRef zone(size_t len) {
    std::vector<std::optional<double>> xs;
    std::vector<std::optional<int64_t>> ys;
    std::vector<std::optional<std::string_view>> ss;
    for (size_t i = 0; i < len; ++i) {
      xs.push_back(one_of(kFloats));
      ys.push_back(one_of(kInts));
      ss.push_back(one_of(kTexts));
    }
    std::vector<ArrayRef> fields = {nullable_column<double>(xs), nullable_column<int64_t>(ys),
                                    VarBinViewArray::from_values(ss, DType::utf8(Y)).into_array()};
    return *StructArray::try_new_with_fields(std::move(fields), scope().as_struct_fields(), len,
                                             Validity::non_nullable());
  }

 private:
  std::mt19937 rng_;
};

// The value of a falsification whose statistics are literals, folded on
// scalars as the comparison kernels order them (SQL logic for And and Or).
TarnelResult<Scalar> literal_value_of(const Expression& expr) {
  // Literals end the recursion; once the statistics and row count are replaced, they are the
  // leaves.
  if (const Scalar* value = literal_value(expr)) return *value;
  std::vector<Scalar> children;
  for (const Expression& child : expr.children()) {
    TN_ASSIGN_OR_RETURN(Scalar v, literal_value_of(child));
    children.push_back(std::move(v));
  }
  if (expr.scalar_fn().is<CastFn>()) return children[0].cast(expr.scalar_fn().options<CastFn>());
  if (expr.scalar_fn().is<NoMemberBetweenFn>()) {
    // With an unknown bound nothing can be proved, so the answer is null and the zone is kept.
    if (children[0].is_null() || children[1].is_null()) return Scalar::null(DType::boolean(Nullability::Nullable));
    const ValueSet& set = *expr.scalar_fn().options<NoMemberBetweenFn>().set;
    // Every member against the bounds, as the comparison kernels order them.
    for (uint64_t i = 0; i < set.len(); ++i) {
      TN_ASSIGN_OR_RETURN(Scalar member, set.member(i));
      TN_ASSIGN_OR_RETURN(Scalar above, compare_scalars(member, children[0], CompareOperator::Gte));
      TN_ASSIGN_OR_RETURN(Scalar below, compare_scalars(member, children[1], CompareOperator::Lte));
      // One member within the bounds is enough for false. For the set 1, 5 the bounds 2 to 4 hold
      // no member and give true, while 2 to 6 hold the 5 and give false.
      if (*above.as_bool().value() && *below.as_bool().value()) return Scalar::boolean(false, Nullability::Nullable);
    }
    return Scalar::boolean(true, Nullability::Nullable);
  }
  // Whatever reaches this point is read as a BinaryFn, so another function appearing in
  // falsifications needs its own branch above.
  const Operator op = expr.scalar_fn().options<BinaryFn>().op;
  if (is_comparison(op)) return compare_scalars(children[0], children[1], to_compare_operator(op));
  const bool decides = op == Operator::Or;  // true decides an Or, false an And
  bool any_null = false;
  for (const Scalar& c : children) {
    if (c.is_null()) {
      // A null does not settle the result, because a later child may: null And false is false,
      // while null And true stays null.
      any_null = true;
    } else if (*c.as_bool().value() == decides) {
      return Scalar::boolean(decides, Nullability::Nullable);
    }
  }
  return any_null ? Scalar::null(DType::boolean(Nullability::Nullable)) : Scalar::boolean(!decides, Nullability::Nullable);
}

// The falsification's value over one zone: statistics nodes become literals
// of the zone's statistics, row_count() its length.
TarnelResult<Scalar> falsification_value(const Expression& falsification, const ArrayRef& zone, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Transformed resolved, falsification.transform([&](Expression node) -> TarnelResult<Transformed> {
    if (node.scalar_fn().is<RowCountFn>()) return Transformed::yes_skip(lit(Scalar::from_u64(zone.len())));
    // Other nodes stay as they are and are folded afterwards by literal_value_of.
    if (!node.scalar_fn().is<StatFn>()) return Transformed::no(std::move(node));
    const AggregateFnRef& aggregate = node.scalar_fn().options<StatFn>().aggregate_fn;
    // The input of the statistic is evaluated on this zone alone, then accumulated in one go and
    // flushed, giving the value for the whole zone.
    TN_ASSIGN_OR_RETURN(ArrayRef input, node.child(0).evaluate(zone));
    TN_ASSIGN_OR_RETURN(AccumulatorRef acc, aggregate.accumulator(input.dtype()));
    TN_TRY(acc->accumulate(input, ctx));
    TN_ASSIGN_OR_RETURN(Scalar value, acc->flush());
    TN_ASSIGN_OR_RETURN(DType dtype, node.return_dtype(zone.dtype()));
    // Brings the aggregate's result to the type the node declares, which the expression around it
    // was built for.
    TN_ASSIGN_OR_RETURN(Scalar typed, value.cast(dtype));
    return Transformed::yes_skip(lit(std::move(typed)));
  }));
  return literal_value_of(resolved.expr);
}

TEST(PruningProperty, PrunedZonesHoldNoMatchingRow) {
  Generator gen(20261217);
  ExecutionCtx ctx(array_library_session());
  const DType s = scope();
  size_t pruned = 0;
  for (int p = 0; p < 300; ++p) {
    const Expression predicate = gen.predicate(2);
    auto falsification = falsify_with_stats(predicate, s, array_library_session());
    ASSERT_TRUE(falsification.ok()) << predicate << ": " << falsification.error();
    // This predicate cannot be disproved from statistics, so there is no pruning to check.
    if (!falsification->has_value()) continue;
    for (int z = 0; z < 8; ++z) {
      // Zones have 1 to 5 rows. Few rows mean tight bounds, which lets falsifications come true
      // more often.
      const ArrayRef zone = gen.zone(1 + gen.pick(5));
      auto value = falsification_value(**falsification, zone, ctx);
      ASSERT_TRUE(value.ok()) << **falsification << ": " << value.error();
      // Only true prunes. False and null make no claim about the rows, so a match there is no
      // error.
      if (value->is_null() || !*value->as_bool().value()) continue;
      ++pruned;
      // Evaluated optimized: the comparison kernel does not yet take operands
      // that become null constants only when executed (a bare null literal).
      auto rows = predicate.optimize(s).value().evaluate(zone);
      ASSERT_TRUE(rows.ok()) << rows.error();
      for (uint64_t i = 0; i < zone.len(); ++i) {
        auto row = rows->scalar_at(i, ctx);
        ASSERT_TRUE(row.ok()) << predicate << ": " << row.error();
        // A null row does not satisfy the predicate, so only a valid true counts as a wrongly
        // pruned match.
        EXPECT_FALSE(row->is_valid() && *row->as_bool().value())
            << "pruned a matching row " << i << " of " << zone.len() << "\npredicate: " << predicate
            << "\nfalsification: " << **falsification << "\nzone row: " << zone.scalar_at(i, ctx)->to_string();
      }
    }
  }
  // The property must not hold vacuously.
  EXPECT_GT(pruned, 0u);
}

}  // namespace
}  // namespace tarnel
