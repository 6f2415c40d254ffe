// The read-only walks over expression trees, and Stop in the rewriting walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnel/array/expr/transform.hpp"
#include "tarnel/array/expr/visit.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"

namespace tarnel {
namespace {

// Walks small comparison trees with callbacks that record every node they are given, then checks
// which nodes were seen, in what order, and what the walk answered. The callback steers the walk:
// Continue goes on to the children, Skip leaves them out, Stop ends everything, and an error ends
// it and becomes the result. The scoped walk also hands each child the values its parent's step
// computed, and the rewriting walk returns a new expression. Most nodes are compared by their SQL
// text, so the expected lists depend on to_string.
Expression col(const char* name) { return get_item(FieldName(name), root()); }
Expression i32(int32_t v) { return lit(Scalar::from_i32(v)); }

// (($.a > 1) and ($.b < 2)): pre-order is and, >, $.a, $, 1, <, $.b, $, 2.
Expression sample() { return and_expr(gt_expr(col("a"), i32(1)), lt_expr(col("b"), i32(2))); }

// The SQL form of every node the walk's down step saw, in order, with the
// walk's answer; the step answers `order_at(node)`.
struct Walk {
  std::vector<std::string> seen;
  TarnelResult<TraversalOrder> answer = TraversalOrder::Continue;
};

template <class OrderAt>
Walk walk(const Expression& e, OrderAt order_at) {
  Walk w;
  w.answer = e.visit([&](const Expression& node) -> TarnelResult<TraversalOrder> {
    // Recorded before the order is asked for, so a node that skips, stops or fails is still in the
    // list.
    w.seen.push_back(node.to_string());
    return order_at(node);
  });
  return w;
}

TEST(ExpressionVisit, PreOrderWithSkipAndStop) {
  const Expression e = sample();
  const std::string gt = gt_expr(col("a"), i32(1)).to_string();
  const std::string lt = lt_expr(col("b"), i32(2)).to_string();
  struct Case {
    const char* name;
    // Each case has its own lambda type, hence std::function. Two of them capture `gt` by
    // reference, so it has to outlive the table.
    std::function<TraversalOrder(const Expression&)> order_at;
    std::vector<std::string> seen;
    // The walk answers Stop when a step stopped it; a Skip, even at the root, only prunes and
    // comes back as Continue.
    TraversalOrder answer;
  };
  const Case cases[] = {
      {"everything", [](const Expression&) { return TraversalOrder::Continue; },
       {e.to_string(), gt, "$.a", "$", "1i32", lt, "$.b", "$", "2i32"}, TraversalOrder::Continue},
      {"skip at the root", [](const Expression&) { return TraversalOrder::Skip; }, {e.to_string()},
       TraversalOrder::Continue},
      {"skip a subtree, go on with its sibling",
       [&](const Expression& n) { return n.to_string() == gt ? TraversalOrder::Skip : TraversalOrder::Continue; },
       {e.to_string(), gt, lt, "$.b", "$", "2i32"}, TraversalOrder::Continue},
      {"stop at the first child: no sibling",
       [&](const Expression& n) { return n.to_string() == gt ? TraversalOrder::Stop : TraversalOrder::Continue; },
       {e.to_string(), gt}, TraversalOrder::Stop},
      {"stop deep down ends the walk",
       [](const Expression& n) { return is_root(n) ? TraversalOrder::Stop : TraversalOrder::Continue; },
       {e.to_string(), gt, "$.a", "$"}, TraversalOrder::Stop},
  };
  for (const Case& c : cases) {
    const Walk w = walk(e, c.order_at);
    EXPECT_EQ(w.seen, c.seen) << c.name;
    ASSERT_TRUE(w.answer.ok()) << c.name;
    EXPECT_EQ(*w.answer, c.answer) << c.name;
  }
}

TEST(ExpressionVisit, ErrorEndsTheWalk) {
  const Walk w = walk(sample(), [](const Expression& n) -> TarnelResult<TraversalOrder> {
    if (n == col("a")) return TarnelError::other("boom");
    return TraversalOrder::Continue;
  });
  ASSERT_FALSE(w.answer.ok());
  EXPECT_EQ(w.answer.error().to_string(), "Other error: boom");
  // $.a is the third node of the pre-order. Being last shows that neither its child $ nor anything
  // on the < side was visited after the error.
  EXPECT_EQ(w.seen.back(), "$.a");
}

// Each node's depth handed down as the scope.
TEST(ExpressionVisitScoped, ChildrenGetTheScopesOfTheirParentsStep) {
  std::vector<std::pair<std::string, std::vector<int>>> seen;
  auto down = [&](const Expression& node, const std::vector<int>& scopes) -> TarnelResult<ScopedStep<int>> {
    seen.emplace_back(node.to_string(), scopes);
    if (node.scalar_fn().is<LiteralFn>()) return ScopedStep<int>::skip();
    // Both children get this whole vector, not one entry each: the root's 0 gives {1, 7} to $.a
    // and to the literal, and $.a then gives {2, 7} to $. The constant 7 shows that entries after
    // the first are passed on too.
    return ScopedStep<int>::descend({scopes.front() + 1, 7});
  };
  const Expression e = gt_expr(col("a"), i32(1));
  TarnelResult<bool> stopped = e.visit_scoped(std::vector<int>{0}, down);
  ASSERT_TRUE(stopped.ok());
  // False means that the walk ran to its end; a skipped literal does not count as stopping.
  EXPECT_FALSE(*stopped);
  const std::vector<std::pair<std::string, std::vector<int>>> expected = {
      {e.to_string(), {0}}, {"$.a", {1, 7}}, {"$", {2, 7}}, {"1i32", {1, 7}}};
  EXPECT_EQ(seen, expected);
}

TEST(ExpressionVisitScoped, StopAndErrorsEndTheWalk) {
  int visited = 0;
  auto stop_at_root = [&](const Expression& node, const std::vector<int>&) -> TarnelResult<ScopedStep<int>> {
    ++visited;
    if (is_root(node)) return ScopedStep<int>::stop();
    return ScopedStep<int>::descend({0});
  };
  // An empty starting scope works because this step never reads its scopes; the step of the test
  // above calls front() and needs at least one.
  TarnelResult<bool> stopped = sample().visit_scoped(std::vector<int>{}, stop_at_root);
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(*stopped);
  EXPECT_EQ(visited, 4);  // and, >, $.a, $

  auto fail = [](const Expression&, const std::vector<int>&) -> TarnelResult<ScopedStep<int>> {
    return TarnelError::other("no scope");
  };
  TarnelResult<bool> failed = sample().visit_scoped(std::vector<int>{}, fail);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "Other error: no scope");
}

TEST(ExpressionTransform, StopKeepsEveryNodeNotYetVisited) {
  // Rewrite the literals to 0 but stop at $.b: the 2 after it stays.
  const Expression e = and_expr(gt_expr(col("a"), i32(1)), lt_expr(col("b"), i32(2)));
  TarnelResult<Transformed> t = e.transform([](Expression n) -> TarnelResult<Transformed> {
    if (n.scalar_fn().is<LiteralFn>()) return Transformed::yes(i32(0));
    // The false says that this node itself is unchanged. The result still reports a change,
    // because the literal 1 was rewritten before the walk came to $.b.
    if (n == col("b")) return Transformed::stop(std::move(n), false);
    return Transformed::no(std::move(n));
  });
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->changed);
  // The Stop ends the walk inside; the walk itself answers Continue.
  EXPECT_EQ(t->order, TraversalOrder::Continue);
  EXPECT_EQ(t->expr, and_expr(gt_expr(col("a"), i32(0)), lt_expr(col("b"), i32(2))));
}

}  // namespace
}  // namespace tarnel
