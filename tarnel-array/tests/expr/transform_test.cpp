// The top-down transform (sharing of untouched subtrees, Skip), replace and
// expand_root, and the expression reduce nodes.
#include <gtest/gtest.h>

#include "tarnel/array/expr/expand_root.hpp"
#include "tarnel/array/expr/reduce_node.hpp"
#include "tarnel/array/expr/transform.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

Expression col(const char* name) { return get_item(FieldName(name), root()); }
Expression i32(int32_t v) { return lit(Scalar::from_i32(v)); }

TEST(ExpressionTransform, UnchangedTreeIsTheInputItself) {
  const Expression e = and_expr(gt_expr(col("a"), i32(1)), lt_expr(col("b"), i32(2)));
  auto t = e.transform([](Expression n) -> TarnelResult<Transformed> { return Transformed::no(std::move(n)); });
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE(t->changed);
  EXPECT_TRUE(t->expr.shares_children(e));
}

TEST(ExpressionTransform, DeepChangeRebuildsOnlyThePath) {
  const Expression left = gt_expr(col("a"), i32(1));
  const Expression right = lt_expr(col("b"), i32(2));
  const Expression e = and_expr(left, right);
  auto t = e.transform([](Expression n) -> TarnelResult<Transformed> {
    if (n == i32(2)) return Transformed::yes(i32(3));
    return Transformed::no(std::move(n));
  });
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->changed);
  EXPECT_EQ(t->expr, and_expr(left, lt_expr(col("b"), i32(3))));
  EXPECT_TRUE(t->expr.child(0).shares_children(left));
  EXPECT_FALSE(t->expr.child(1).shares_children(right));
}

TEST(ExpressionTransform, SkipDoesNotDescendIntoTheReplacement) {
  int visits_of_root = 0;
  auto t = col("a").transform([&](Expression n) -> TarnelResult<Transformed> {
    if (is_root(n)) ++visits_of_root;
    if (n.scalar_fn().is<GetItemFn>()) return Transformed::yes_skip(get_item(FieldName("x"), root()));
    return Transformed::no(std::move(n));
  });
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->expr, col("x"));
  EXPECT_EQ(visits_of_root, 0);
}

TEST(ExpressionTransform, CallbackErrorIsReturned) {
  auto t = and_expr(col("a"), col("b")).transform([](Expression n) -> TarnelResult<Transformed> {
    if (n == col("b")) return TarnelError::other("boom");
    return Transformed::no(std::move(n));
  });
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().to_string(), "Other error: boom");
}

// Whatever the callback answers at the root, the walk itself answers Continue.
TEST(ExpressionTransform, TheWalkAnswersContinue) {
  const Expression e = gt_expr(col("a"), i32(1));
  const TransformFn answers[] = {
      [](Expression n) -> TarnelResult<Transformed> { return Transformed::yes_skip(std::move(n)); },
      [](Expression n) -> TarnelResult<Transformed> { return Transformed::stop(std::move(n), false); },
      [](Expression n) -> TarnelResult<Transformed> {
        if (n == i32(1)) return Transformed::stop(i32(2), true);
        return Transformed::no(std::move(n));
      },
  };
  for (const TransformFn& f : answers) {
    auto t = e.transform(f);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->order, TraversalOrder::Continue);
  }
}

// The up pattern is tried after the children, so it sees what the down
// pattern made of them; its replacement is marked Skip, which keeps the
// parent's own up step from running when it was the last child.
TEST(ExpressionTransform, UpPatternReplacesAfterTheChildren) {
  const Expression e = and_expr(lt_expr(col("b"), i32(2)), gt_expr(col("a"), i32(1)));
  const ExprRewriter rewriter{ExprReplacement{col("a"), col("c")},
                              ExprReplacement{gt_expr(col("c"), i32(1)), lit(Scalar::from_bool(false))}};
  auto t = e.transform(rewriter);
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->changed);
  EXPECT_EQ(t->order, TraversalOrder::Continue);
  EXPECT_EQ(t->expr, and_expr(lt_expr(col("b"), i32(2)), lit(Scalar::from_bool(false))));
  EXPECT_TRUE(t->expr.child(0).shares_children(e.child(0)));

  // The parent equals the up pattern once its last child is replaced, but
  // that child answered Skip: the parent's up step does not run.
  const Expression pattern = and_expr(i32(0), lit(Scalar::from_bool(false)));
  const ExprRewriter up_only{std::nullopt, ExprReplacement{pattern, lit(Scalar::from_bool(false))}};
  auto nested = and_expr(i32(0), pattern).transform(up_only);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested->expr, pattern);
  auto whole = pattern.transform(up_only);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->expr, lit(Scalar::from_bool(false)));
  // No pattern matches: the very same root.
  auto none = e.transform(ExprRewriter{std::nullopt, ExprReplacement{col("zzz"), i32(0)}});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->changed);
  EXPECT_TRUE(none->expr.shares_children(e));
}

TEST(ExpressionReplace, ReplacesEveryOccurrenceButNotInsideTheReplacement) {
  const Expression e = and_expr(col("a"), gt_expr(col("a"), i32(1)));
  EXPECT_EQ(e.replace(col("a"), col("b")), and_expr(col("b"), gt_expr(col("b"), i32(1))));
  // The replacement holds the needle; it is not searched again.
  const Expression wrapped = get_item(FieldName("a"), col("a"));
  EXPECT_EQ(col("a").replace(col("a"), wrapped), wrapped);
  // Nothing to replace: the very same root node.
  EXPECT_TRUE(e.replace(col("zzz"), i32(0)).shares_children(e));
}

TEST(ExpressionReplace, ExpandRootReachesTheScopeThroughFields) {
  const StructFields fields = StructFields::from_dtypes(
      FieldNames{"a", "b"}, {DType::primitive(PType::I32, Nullability::NonNullable), DType::utf8(Nullability::Nullable)});
  const Expression packed = pack(FieldNames{"a", "b"}, Nullability::NonNullable, {col("a"), col("b")});
  EXPECT_EQ(expand_root(col("a"), fields), get_item(FieldName("a"), packed));
}

TEST(ExpressionReduceNode, ChildrenKeepTheScope) {
  const DType scope = DType::struct_(
      StructFields::from_dtypes(FieldNames{"a"}, {DType::primitive(PType::I64, Nullability::Nullable)}),
      Nullability::NonNullable);
  const ExpressionReduceNode node(scope, gt_expr(col("a"), lit(Scalar::from_i64(1))));
  ASSERT_EQ(node.child_count(), 2u);
  EXPECT_EQ(*node.node_dtype(), DType::boolean(Nullability::Nullable));
  // The child's type is computed over the scope, not over the parent's Bool.
  EXPECT_EQ(*node.child(0)->node_dtype(), DType::primitive(PType::I64, Nullability::Nullable));
  const ExpressionReduceNode leaf(scope, root());
  EXPECT_EQ(leaf.child_count(), 0u);
  EXPECT_STOPS(leaf.child(0), "assertion failed: index < self.children.len()");
}

}  // namespace
}  // namespace tarnel
