// The expression optimizer: the order and bound of the per-node rewrites,
// the type cache, conjunct extraction and the between matching.
#include <gtest/gtest.h>

#include "tarnel/array/expr/conjuncts.hpp"
#include "tarnel/array/expr/optimize.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"

namespace tarnel {
namespace {

Expression col(const char* name) { return get_item(FieldName(name), root()); }
Expression i32(int32_t v) { return lit(Scalar::from_i32(v)); }
Expression bool_lit(bool v) { return lit(Scalar::boolean(v, Nullability::NonNullable)); }

// No field is nullable, so a comparison of a field with a literal has the type non-nullable Bool.
DType scope_xyz() {
  const DType i = DType::primitive(PType::I32, Nullability::NonNullable);
  return DType::struct_(StructFields::from_dtypes(FieldNames{"x", "y", "z"}, {i, i, i}), Nullability::NonNullable);
}

// The first strictness belongs to the lower bound and the second to the upper one: 5 <= v < 10 is
// (NonStrict, Strict).
Expression between_expr(Expression v, Expression lo, Expression hi, Strictness l, Strictness u) {
  return between(std::move(v), std::move(lo), std::move(hi), BetweenOptions{l, u});
}

// A function whose untyped simplification always builds a new node counts its calls.
struct RestlessFn {
  using Options = EmptyOptions;
  // The counter is static and shared by all expressions of this function, so a test must reset it
  // before it counts.
  static inline int calls = 0;
  static Id id() {
    static constinit IdCell cell{"test.restless"};
    return Id::intern_static(cell);
  }
  static Arity arity(const Options&) { return Arity::exact(0); }
  static ChildName child_name(const Options&, size_t) { return "none"; }
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType>) {
    return DType::boolean(Nullability::NonNullable);
  }
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs&, ExecutionCtx&) {
    return TarnelError::other("not evaluated");
  }
  // The returned optional always holds an expression, which the optimizer takes as a change even
  // though the new leaf equals the old one; so the rewriting never comes to rest by itself.
  static TarnelResult<std::optional<Expression>> simplify_untyped(const Options&, const Expression&) {
    ++calls;
    return std::optional<Expression>(*Expression::try_new_leaf(make_scalar_fn<RestlessFn>()));
  }
};

TEST(ExtractConjuncts, FlattensTopLevelAndsOnly) {
  const Expression a = gt_expr(col("x"), i32(1)), b = lt_expr(col("y"), i32(2)), c = eq_expr(col("z"), i32(3)),
                   d = eq_expr(col("x"), i32(4));
  // Nesting on either side is flattened, and the conjuncts keep their order from left to right. An
  // OR is not opened: it comes back as the single conjunct.
  EXPECT_EQ(extract_conjuncts(and_expr(a, and_expr(b, c))), (std::vector<Expression>{a, b, c}));
  EXPECT_EQ(extract_conjuncts(and_expr(and_expr(a, b), and_expr(c, d))), (std::vector<Expression>{a, b, c, d}));
  EXPECT_EQ(extract_conjuncts(or_expr(a, b)), (std::vector<Expression>{or_expr(a, b)}));
}

TEST(AndCollect, JoinsBalanced) {
  // The operands only need to be distinguishable: joining does not check types, so an i32 literal
  // and plain fields serve as well as Booleans.
  const Expression a = bool_lit(true), b = col("x"), c = col("y"), d = col("z"), e = i32(5);
  // There is no neutral element for an empty list, so the result is an empty optional; a single
  // operand comes back without a wrapper.
  EXPECT_FALSE(and_collect({}).has_value());
  EXPECT_EQ(*and_collect({a}), a);
  EXPECT_EQ(*and_collect({a, b, c}), and_expr(and_expr(a, b), c));
  EXPECT_EQ(*and_collect({a, b, c, d}), and_expr(and_expr(a, b), and_expr(c, d)));
  // Five operands split into a, b and c, d, e, with the latter joined as (c, d), e. The deepest
  // operand lies under three joins, where a plain chain would put it under four. The order from
  // left to right is kept.
  EXPECT_EQ(*or_collect({a, b, c, d, e}), or_expr(or_expr(a, b), or_expr(or_expr(c, d), e)));
}

TEST(MatchBetween, PairsOfBoundsOnOneField) {
  const Expression x = col("x"), y = col("y"), z = col("z");
  using S = Strictness;
  // Where nothing can be paired, expected repeats the input. A bound counts only if it compares a
  // field with a literal, so x > y and x < z stay as they are.
  struct Case {
    const char* name;
    Expression input;
    Expression expected;
  };
  // In the interleaved case the conjuncts are x>1, y>2, x>3, y<4, x<5, x<6. x>1 takes x<5, the
  // first later upper bound on x; y>2 takes y<4; x>3 finds x<5 used and takes x<6. Each between
  // stands where the earlier bound of its pair stood, giving x(1,5), y(2,4), x(3,6). In the last
  // case x<9 takes x>1, so x>2 is left over and stays a plain comparison.
  const Case cases[] = {
      {"strict both", and_expr(gt_expr(x, i32(5)), lt_expr(x, i32(10))),
       between_expr(x, i32(5), i32(10), S::Strict, S::Strict)},
      {"mirrored literal first", and_expr(lte_expr(i32(5), x), lte_expr(x, i32(10))),
       between_expr(x, i32(5), i32(10), S::NonStrict, S::NonStrict)},
      {"roles follow operators", and_expr(lt_expr(x, i32(10)), gte_expr(x, i32(5))),
       between_expr(x, i32(5), i32(10), S::NonStrict, S::Strict)},
      {"two lower bounds", and_expr(gt_expr(x, i32(5)), gt_expr(x, i32(3))),
       and_expr(gt_expr(x, i32(5)), gt_expr(x, i32(3)))},
      {"two fields", and_expr(gt_expr(x, i32(5)), lt_expr(y, i32(10))),
       and_expr(gt_expr(x, i32(5)), lt_expr(y, i32(10)))},
      {"field bound", and_expr(gt_expr(x, y), lt_expr(x, i32(10))), and_expr(gt_expr(x, y), lt_expr(x, i32(10)))},
      {"non-literal bound", and_expr(gt_expr(x, i32(5)), lt_expr(x, z)), and_expr(gt_expr(x, i32(5)), lt_expr(x, z))},
      {"middle conjunct kept in place",
       and_expr(and_expr(gt_expr(x, i32(1)), eq_expr(y, i32(2))), lt_expr(x, i32(5))),
       and_expr(between_expr(x, i32(1), i32(5), S::Strict, S::Strict), eq_expr(y, i32(2)))},
      {"no conjunction", gt_expr(x, i32(1)), gt_expr(x, i32(1))},
      // Each bound pairs with the first later bound of the other side on its field.
      {"fields interleaved",
       and_expr(and_expr(and_expr(gt_expr(x, i32(1)), gt_expr(y, i32(2))), and_expr(gt_expr(x, i32(3)), lt_expr(y, i32(4)))),
                and_expr(lt_expr(x, i32(5)), lt_expr(x, i32(6)))),
       and_expr(and_expr(between_expr(x, i32(1), i32(5), S::Strict, S::Strict),
                         between_expr(y, i32(2), i32(4), S::Strict, S::Strict)),
                between_expr(x, i32(3), i32(6), S::Strict, S::Strict))},
      {"a lower bound left without an upper one",
       and_expr(and_expr(lt_expr(x, i32(9)), gt_expr(x, i32(1))), gt_expr(x, i32(2))),
       and_expr(between_expr(x, i32(1), i32(9), S::Strict, S::Strict), gt_expr(x, i32(2)))},
  };
  // The rewritten expression is printed as well, so that a failure shows which pairs were made.
  for (const Case& c : cases) EXPECT_EQ(match_between(c.input), c.expected) << c.name << ": " << match_between(c.input);
}

TEST(MatchBetween, RebuildsConjunctionsBalanced) {
  const Expression a = eq_expr(col("x"), i32(1)), b = eq_expr(col("y"), i32(2)), c = eq_expr(col("z"), i32(3)),
                   d = eq_expr(col("x"), i32(4));
  // Equality depends on the shape of the tree. No two conjuncts pair here, yet the chain leaning
  // to the right comes back as two balanced halves, so the result differs from the input.
  EXPECT_EQ(match_between(and_expr(a, and_expr(b, and_expr(c, d)))), and_expr(and_expr(a, b), and_expr(c, d)));
}

TEST(ExpressionOptimize, FindsBetweenAfterSimplifying) {
  // true AND (x > 5) simplifies to x > 5 first; then the pair is matched.
  const Expression e = and_expr(and_expr(bool_lit(true), gt_expr(col("x"), i32(5))), lt_expr(col("x"), i32(10)));
  auto optimized = e.optimize(scope_xyz());
  ASSERT_TRUE(optimized.ok()) << optimized.error();
  // Neither the literal nor an AND is left: the whole tree has become one node with the strict
  // bounds 5 and 10.
  EXPECT_EQ(*optimized, between_expr(col("x"), i32(5), i32(10), Strictness::Strict, Strictness::Strict));
}

TEST(ExpressionOptimize, ReportsRewritesThatNeverSettle) {
  // Clears calls counted earlier in the same process, for example when the test is repeated.
  RestlessFn::calls = 0;
  const Expression e = *Expression::try_new_leaf(make_scalar_fn<RestlessFn>());
  // Any scope type would do, as the leaf has no children and its type is fixed.
  auto optimized = e.optimize(DType::null());
  ASSERT_FALSE(optimized.ok());
  EXPECT_EQ(optimized.error().to_string(),
            "Other error: Exceeded maximum optimization iterations (possible infinite loop)");
  // Pins the bound exactly: the error comes after 101 calls of the simplification, so a changed
  // limit shows up here.
  EXPECT_EQ(RestlessFn::calls, 101);
}

TEST(ExpressionOptimize, ReduceRulesApplyToExpressions) {
  // get_item over a pack is answered by the packed child.
  const Expression packed =
      get_item(FieldName("b"), pack(FieldNames{"a", "b"}, Nullability::NonNullable, {col("x"), col("y")}));
  // Entry b is the pack's second child, the field y. The scope has no field b, so the answer can
  // only come from the pack.
  auto optimized = packed.optimize(scope_xyz());
  ASSERT_TRUE(optimized.ok()) << optimized.error();
  EXPECT_EQ(*optimized, col("y"));
}

TEST(ScopeSimplifyCtx, CachesTypesButNotTheRoot) {
  const DType scope = scope_xyz();
  const ScopeSimplifyCtx ctx(scope);
  // The root's type is the scope itself, so it is answered without storing an entry.
  EXPECT_EQ(*ctx.return_dtype(root()), scope);
  EXPECT_EQ(ctx.cached_count(), 0u);
  const Expression sum = gt_expr(col("x"), i32(1));
  EXPECT_EQ(*ctx.return_dtype(sum), DType::boolean(Nullability::NonNullable));
  // The count is taken from the first lookup and not written as a number, so the test does not
  // depend on how many sub-expressions are stored.
  const size_t after_first = ctx.cached_count();
  // This tree is built anew and equals the first one; an unchanged count shows that entries are
  // found by structure and not by node identity.
  EXPECT_EQ(*ctx.return_dtype(gt_expr(col("x"), i32(1))), DType::boolean(Nullability::NonNullable));
  EXPECT_EQ(ctx.cached_count(), after_first);
  // A field the scope lacks comes back as an error, not as a stop.
  EXPECT_FALSE(ctx.return_dtype(col("nope")).ok());
}

}  // namespace
}  // namespace tarnel
