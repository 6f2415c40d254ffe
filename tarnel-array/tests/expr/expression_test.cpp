// Expressions: construction with the arity check, equality, hashing, text,
// result types, release of deep trees, and evaluation over a scope.
#include <pthread.h>

#include <gtest/gtest.h>

#include "executor/test_encodings.hpp"
#include "scalar_fn/test_fns.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::labelled;
using test::test_fn;
using test::variadic;

// Unwraps the checked constructor, so it is only for child counts the function accepts; tests of a
// rejected count call try_new or with_children themselves.
Expression apply(ScalarFnRef f, std::vector<Expression> children) {
  return tarnel_expect(Expression::try_new(std::move(f), std::move(children)), "test expression");
}
Expression unary(std::string label, Expression child) { return apply(labelled(std::move(label)), {std::move(child)}); }

// Each call starts a fresh Hasher, so two results differ only through the expressions fed in.
uint64_t hash_of(const Expression& e) {
  Hasher h;
  e.hash(h);
  return h.finish();
}

TEST(Expression, ArityMismatchNamesTheArityAndTheCount) {
  struct Case {
    ScalarFnRef function;
    size_t children;
    const char* error;  // null: accepted
  };
  // The cases cover the three ways an arity is spelled in the message: exact ("2"), open-ended
  // ("1+") and bounded ("1..3"). The bounds are inclusive: variadic(1, 3) takes 3 children and
  // rejects 4.
  const Case cases[] = {
      {test::exact(2), 3,
       "Other error: Expression arity mismatch: expected 2 children but got 3"},
      {test::exact(2), 2, nullptr},
      {variadic(1), 0, "Other error: Expression arity mismatch: expected 1+ children but got 0"},
      {variadic(1, 3), 3, nullptr},
      {variadic(1, 3), 4, "Other error: Expression arity mismatch: expected 1..3 children but got 4"},
      {make_scalar_fn<RootFn>(), 0, nullptr},
  };
  for (const Case& c : cases) {
    // The check looks at the count alone, so copies of the root will do as children; a count of 0
    // gives an empty list.
    std::vector<Expression> children(c.children, root());
    auto built = Expression::try_new(c.function, children);
    if (c.error == nullptr) {
      ASSERT_TRUE(built.ok()) << built.error();
      EXPECT_EQ(built->nchildren(), c.children);
    } else {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error().to_string(), c.error);
    }
  }
  // The fixed-size constructors go through the same check: test_fn() takes one child, so a pair is
  // an error here too.
  auto fixed = Expression::try_new_binary(test_fn(), root(), root());
  EXPECT_EQ(fixed.error().to_string(), "Other error: Expression arity mismatch: expected 1 children but got 2");
}

TEST(Expression, WithChildrenKeepsTheFunction) {
  const Expression original = apply(variadic(1, 2), {root()});
  const ScalarFnRef function = original.scalar_fn();
  // with_children is called on a copy, so that the original can be checked afterwards and must
  // still have its single child. The new count is checked against the same arity: variadic(1, 2)
  // lets 1 grow to 2 but rejects 3.
  auto rebuilt = Expression(original).with_children({root(), root()});
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_TRUE(rebuilt->scalar_fn().ptr_eq(function));
  EXPECT_EQ(rebuilt->nchildren(), 2u);
  EXPECT_EQ(original.nchildren(), 1u);
  EXPECT_EQ(Expression(original).with_children({root(), root(), root()}).error().to_string(),
            "Other error: Expression arity mismatch: expected 1..2 children but got 3");
  // A lower bound of 0 makes the empty list valid, so an inner node can turn into a leaf.
  auto leaf = apply(variadic(0), {root()}).with_children({});
  ASSERT_TRUE(leaf.ok());
  EXPECT_EQ(leaf->nchildren(), 0u);
}

TEST(Expression, RootIsSharedAndTypedByTheScope) {
  const Expression a = root(), b = root();
  // Separate calls of root() must give the same shared node parts, which is stronger than the
  // structural equality checked below.
  EXPECT_TRUE(a.shares_children(b));
  EXPECT_TRUE(a.scalar_fn().ptr_eq(b.scalar_fn()));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(is_root(a));
  EXPECT_FALSE(is_root(unary("", root())));
  // The struct is nullable, so the check also shows that the root's type keeps the scope's own
  // nullability.
  const DType scope = DType::struct_(StructFields::from_dtypes(FieldNames{"a"}, {DType::utf8(Nullability::Nullable)}),
                                     Nullability::Nullable);
  EXPECT_EQ(*a.return_dtype(scope), scope);
  EXPECT_EQ(a.to_string(), "$");
}

TEST(Expression, ReturnTypeComesFromTheChildrenInOrder) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  EXPECT_EQ(*apply(variadic(2), {root(), root()}).return_dtype(i32), i32);
  // The first failing child ends it.
  const Expression bad = apply(variadic(2), {root(), apply(variadic(0), {})});
  // Over a utf8 scope, bad gets utf8 from the root and i32 from the childless function, so its own
  // type fails. The outer node hands that error on unchanged instead of computing a type from its
  // children.
  EXPECT_EQ(apply(variadic(1), {bad, unary("", root())}).return_dtype(DType::utf8(Nullability::NonNullable)).error().to_string(),
            "Other error: test.fn needs equal types, got utf8 and i32");
}

TEST(Expression, StructuralEquality) {
  const Expression a = unary("a", root()), b = unary("b", root());
  // The right side is built again from scratch, so equality has to come from comparing functions,
  // options and children, not from shared nodes.
  EXPECT_EQ(apply(variadic(2), {a, b}), apply(variadic(2), {unary("a", root()), unary("b", root())}));
  EXPECT_FALSE(apply(variadic(2), {a, b}) == apply(variadic(2), {b, a}));
  EXPECT_FALSE(unary("x", root()) == unary("y", root()));  // options differ
  EXPECT_FALSE(apply(variadic(1), {a}) == apply(variadic(1), {a, a}));
  // Equal trees must hash alike even when they share no nodes; the swapped pair after it shows
  // that child order enters the hash.
  EXPECT_EQ(hash_of(apply(variadic(2), {a, b})), hash_of(apply(variadic(2), {unary("a", root()), unary("b", root())})));
  EXPECT_NE(hash_of(apply(variadic(2), {a, b})), hash_of(apply(variadic(2), {b, a})));
}

TEST(Expression, GenericTextForm) {
  EXPECT_EQ(unary("", root()).to_string(), "test.fn($)");
  // Options are printed last, and only if there is something to print: the inner call has an empty
  // label and shows no opts part.
  EXPECT_EQ(apply(test::exact(2, "x"), {root(), unary("", root())})
                .to_string(),
            "test.fn($, test.fn($), opts=x)");
  EXPECT_EQ(fmt::format("{}", apply(variadic(0), {})), "test.fn()");
}

TEST(Expression, ChildAccessChecksTheIndex) {
  const Expression e = unary("", root());
  EXPECT_TRUE(is_root(e.child(0)));
  // Index 1 is one past the end of a single-child list. The cast discards the result, as only the
  // stop matters.
  EXPECT_STOPS((void)e.child(1), "assertion failed: index < self.children.len()");
}

// Drops `expr` on a thread with a 512 KiB stack: a release that recursed
// once per level of a deep chain would overflow it.
void release_on_small_stack(Expression& expr) {
  pthread_attr_t attr;
  // ASSERT_* returns from the enclosing function, which is why this helper is void; a failure
  // leaves the helper, not the calling test.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  // The assignment drops the old tree inside the new thread, so the release uses that thread's
  // stack. The lambda captures nothing because pthread_create needs a plain function pointer.
  auto body = [](void* p) -> void* {
    *static_cast<Expression*>(p) = Expression();
    return nullptr;
  };
  // The thread works on the caller's object through its address; the join below keeps it alive and
  // makes sure the release has finished before the caller checks anything.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &expr), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

TEST(Expression, DeepChainsAreReleasedWithoutRecursion) {
  const ScalarFnRef f = labelled("");
  Expression chain = root();
  // Moving the chain into its parent leaves one owner per node, so dropping the top frees every
  // level. With 1,000,000 levels on 524,288 bytes of stack, there is about half a byte per level,
  // far too little for any recursion.
  for (int i = 0; i < 1'000'000; ++i) chain = tarnel_expect(Expression::try_new_unary(f, std::move(chain)), "chain");
  // All nodes share f with this test, so the record becomes unique again only when no node is
  // left.
  ASSERT_FALSE(f.record().is_unique());
  release_on_small_stack(chain);
  // Every level let go of the function: the whole chain was released.
  EXPECT_TRUE(f.record().is_unique());
}

TEST(Expression, ReleaseLeavesSharedSubtreesIntact) {
  Expression shared = unary("inner", unary("leaf", root()));
  Expression outer = unary("outer", shared);
  Expression copy = outer;  // shares the outer node's children list
  // Drops one of two owners of the outer node; the release must stop there, as copy still prints
  // in full. Dropping copy next frees the outer node but must stop at the inner one, which shared
  // still owns.
  outer = Expression();
  EXPECT_EQ(copy.to_string(), "test.fn(test.fn(test.fn($, opts=leaf), opts=inner), opts=outer)");
  copy = Expression();
  EXPECT_EQ(shared.to_string(), "test.fn(test.fn($, opts=leaf), opts=inner)");
}

TEST(Expression, EvaluatesToFunctionArraysOverTheScope) {
  ArrayRef scope = test::i32s({1, 2, 3});
  // The root evaluates to the scope array itself, not to a copy of it.
  EXPECT_TRUE(root().evaluate(scope)->ptr_eq(scope));

  // Evaluation does not compute values here: it wraps the scope in a function array, whose first
  // slot is the very array passed in.
  auto lazy = unary("x", root()).evaluate(scope);
  ASSERT_TRUE(lazy.ok());
  ASSERT_TRUE(lazy->is<ScalarFn>());
  EXPECT_EQ(lazy->encoding_id(), test::TestFn::id());
  EXPECT_EQ(lazy->len(), 3u);
  EXPECT_TRUE(lazy->slots()[0].ptr_eq(scope));

  // Without children the array still has the scope's length.
  auto leaf = apply(variadic(0), {}).evaluate(scope);
  ASSERT_TRUE(leaf.ok());
  EXPECT_EQ(leaf->len(), 3u);

  // The evaluated array passes through the optimizer.
  ArrayRef constant = ConstantArray::make(Scalar::from_i32(4), 2);
  // With this option the result is the constant scope array itself, where the plain function above
  // stays a function array.
  auto folded = apply(test::with(&test::TestOptions::fold_constant), {root()}).evaluate(constant);
  ASSERT_TRUE(folded.ok());
  EXPECT_TRUE(folded->ptr_eq(constant));
}

}  // namespace
}  // namespace tarnel
