// The array optimizer and the kernel session's parent-reduce functions.
#include <gtest/gtest.h>

#include "executor/test_encodings.hpp"
#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel {
namespace {

using test::Countdown;
using test::i32s;
using test::Lazy;
using test::Wrap;

// Runs the array optimizer on small arrays and checks when it rewrites, when it gives up and how a
// session's kernels take part. An empty optional means that nothing was rewritten, while
// optimized() then hands back the same array. Parent-reduce kernels are registered for a (parent,
// child) pair and are consulted when a session is passed. The last tests look at the session
// itself: its debug form and the tables that its copies share.
TEST(Optimize, NoRuleGivesNone) {
  auto result = i32s({1}).optimize();
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->has_value());
  ArrayRef plain = i32s({1});
  EXPECT_TRUE(plain.optimized()->ptr_eq(plain));
}

TEST(Optimize, AHundredRewritesSucceedAndTheNextFails) {
  ArrayRef values = i32s({1, 2});
  // The counter goes from 100 to 0, one per rewrite, and that is still allowed. With 101 the next
  // rewrite is over the limit, and the caller gets an error instead of a partly rewritten array.
  auto hundred = Countdown::make(100, values).optimize();
  ASSERT_TRUE(hundred.ok());
  ASSERT_TRUE(hundred->has_value());
  EXPECT_EQ((*hundred)->data<Countdown>().remaining, 0u);

  auto too_many = Countdown::make(101, values).optimize();
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().to_string(), "Other error: Exceeded maximum optimization iterations (possible infinite loop)");
}

// Replaces a wrap over a lazy array by the lazy array's payload.
TarnelResult<std::optional<ArrayRef>> unwrap_lazy(const ArrayRef& child, const ArrayRef&, size_t) {
  // Reading the child as Lazy relies on the kernel being registered with Lazy as the child id.
  return std::optional<ArrayRef>(child.data<Lazy>().payload);
}
TarnelResult<std::optional<ArrayRef>> decline(const ArrayRef&, const ArrayRef&, size_t) {
  // Success with an empty optional means "not my case"; it is not an error.
  return std::optional<ArrayRef>();
}
// The session's lists point to their kernels, so these have static storage and outlive each
// session that registers them.
constinit const ReduceParentKernel kUnwrapLazy{"UnwrapLazy", &unwrap_lazy};
constinit const ReduceParentKernel kDecline{"Decline", &decline};

TEST(Optimize, RegisteredParentReduceOnlyWithASession) {
  const TarnelSession session = TarnelSession::empty();
  const ArrayKernels kernels = session.get_or_insert_default<KernelSession>()->kernels;
  // The declining kernel is registered first, so the rewrite only happens if the optimizer goes on
  // to the next kernel of the pair.
  kernels.register_reduce_parent(Wrap::id(), Lazy::id(), kDecline);
  kernels.register_reduce_parent(Wrap::id(), Lazy::id(), kUnwrapLazy);

  ArrayRef payload = i32s({3});
  ArrayRef wrap = Wrap::make(Lazy::make(payload));
  auto without = wrap.optimize();
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(without->has_value());
  auto with = wrap.optimize(&session);
  ASSERT_TRUE(with.ok());
  ASSERT_TRUE(with->has_value());
  EXPECT_TRUE((*with)->ptr_eq(payload));
}

TEST(Optimize, ASessionWithoutKernelsGetsTheDefault) {
  const TarnelSession session = TarnelSession::empty();
  ASSERT_TRUE(i32s({1}).optimize(&session).ok());
  EXPECT_TRUE(session.get_opt<KernelSession>().has_value());
}

TEST(KernelSession, DebugForm) {
  EXPECT_EQ(to_debug_string(KernelSession::empty()),
            "KernelSession { kernels: ArrayKernels { reduce_parent: SwapMap({}), execute_parent: SwapMap({}) } }");
  const KernelSession session = KernelSession::empty();
  session.kernels.register_reduce_parent(Wrap::id(), Lazy::id(), kUnwrapLazy);
  EXPECT_NE(to_debug_string(session).find("[UnwrapLazy]"), std::string::npos);
}

TEST(KernelSession, CopiesShareRegistrations) {
  const KernelSession original = KernelSession::empty();
  const KernelSession copy = original;
  original.kernels.register_reduce_parent(Wrap::id(), Lazy::id(), kUnwrapLazy);
  ASSERT_TRUE(copy.lookup_reduce_parent(Wrap::id(), Lazy::id()).has_value());
  // The pair is ordered: swapping parent and child finds nothing.
  EXPECT_FALSE(copy.lookup_reduce_parent(Lazy::id(), Wrap::id()).has_value());
}

}  // namespace
}  // namespace tarnel
