// The executor loop, the single step, and the kernels they consult.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include <fmt/format.h>

#include "executor/test_encodings.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/executor/execute_to_buffer.hpp"
#include "tarnel/array/executor/mask_array.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::Concat;
using test::i32_values;
using test::i32s;
using test::Lazy;
using test::Wrap;

// Replaces a wrap by its lazy child's payload, counting its calls; declines when `declines` is set.
template <int Tag>
struct PayloadKernel {
  // Each Tag instantiates its own pair of statics, so two kernels registered for the same parent
  // and child can be counted and switched off apart from each other.
  static inline int calls = 0;
  static inline bool declines = false;
  static void fmt_debug(DebugWriter& w) { w.tuple("PayloadKernel").field(Tag).finish(); }
  // Reads the child as Lazy data without a check; that holds because register_payload_kernel files
  // the kernel under Lazy's id as the child.
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef&, size_t,
                                                              ExecutionCtx&) {
    // Counted before the decline check, so a kernel that declines still shows up as having been
    // asked.
    ++calls;
    if (declines) return std::optional<ArrayRef>();
    return std::optional<ArrayRef>(child.data<Lazy>().payload);
  }
};

// The key names the parent first and the child second; swapped, the kernel would not be found for
// a Lazy inside a Wrap. An empty session has no KernelSession yet, so the lookup inserts one.
void register_payload_kernel(const TarnelSession& session, ExecuteParentKernelRef kernel) {
  session.get_or_insert_default<KernelSession>()->kernels.register_execute_parent(
      kernel_key_hash(Wrap::id(), Lazy::id()), std::move(kernel));
}

// The session is a member and therefore new for each test, while the counters are statics that
// outlive a test. SetUp clears them, since the expectations below compare absolute counts.
class Executor : public ::testing::Test {
 protected:
  void SetUp() override {
    Lazy::executions = 0;
    Wrap::executions = 0;
    // Only tags 1 and 2 are cleared; a test that uses another tag has to add it here and on the
    // next line.
    PayloadKernel<1>::calls = PayloadKernel<2>::calls = 0;
    PayloadKernel<1>::declines = PayloadKernel<2>::declines = false;
  }
  TarnelSession session = TarnelSession::empty();
};

// The wrap runs first and asks for slot 0, the lazy child then yields its payload, and the wrap
// runs again and finds a canonical child. Pointer equality on the result shows that the payload
// came through both levels without being rebuilt.
TEST_F(Executor, ParentGetsItsChildBackExecutedAndIsAskedAgain) {
  ArrayRef payload = i32s({1, 2, 3});
  ExecutionCtx ctx(session);
  auto result = execute_until_canonical(Wrap::make(Lazy::make(payload)), ctx);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->ptr_eq(payload));
  EXPECT_EQ(Lazy::executions, 1);
  EXPECT_EQ(Wrap::executions, 2);  // once to ask for the child, once with it executed
}

// No kernel is registered for a Countdown in a Wrap, so in the second half the wrap has to run
// once and ask for its child. Executing the Countdown yields the Lazy, and only then does the pair
// match the registered kernel.
TEST_F(Executor, ParentKernelReplacesTheParentBeforeTheChildRuns) {
  register_payload_kernel(session, execute_parent_kernel<PayloadKernel<1>>());
  ArrayRef payload = i32s({4});
  ExecutionCtx ctx(session);

  // The wrap is replaced as soon as it is current.
  auto direct = execute_until_canonical(Wrap::make(Lazy::make(payload)), ctx);
  ASSERT_TRUE(direct.ok());
  EXPECT_TRUE(direct->ptr_eq(payload));
  EXPECT_EQ(Wrap::executions, 0);

  // The wrap waits for a child that only becomes lazy when it runs; then the
  // waiting wrap is replaced and never sees its child executed.
  auto waiting = execute_until_canonical(Wrap::make(test::Countdown::make(0, Lazy::make(payload))), ctx);
  ASSERT_TRUE(waiting.ok());
  EXPECT_TRUE(waiting->ptr_eq(payload));
  // The counters add up over both runs: one kernel call from the direct case and one from the
  // waiting case. The single Wrap execution is the waiting wrap asking for its Countdown.
  EXPECT_EQ(PayloadKernel<1>::calls, 2);
  EXPECT_EQ(Wrap::executions, 1);
  EXPECT_EQ(Lazy::executions, 0);
}

// The first kernel that returns an array ends the search, and one that returns an empty optional
// passes the pair on to the next.
TEST_F(Executor, KernelsOfAPairRunInRegistrationOrder) {
  register_payload_kernel(session, execute_parent_kernel<PayloadKernel<1>>());
  register_payload_kernel(session, execute_parent_kernel<PayloadKernel<2>>());
  ExecutionCtx ctx(session);

  ASSERT_TRUE(execute_until_canonical(Wrap::make(Lazy::make(i32s({1}))), ctx).ok());
  EXPECT_EQ(PayloadKernel<1>::calls, 1);
  EXPECT_EQ(PayloadKernel<2>::calls, 0);

  // From here the first kernel is still asked, which takes its count from 1 to 2, but the answer
  // now comes from the second, whose count goes from 0 to 1.
  PayloadKernel<1>::declines = true;
  ASSERT_TRUE(execute_until_canonical(Wrap::make(Lazy::make(i32s({1}))), ctx).ok());
  EXPECT_EQ(PayloadKernel<1>::calls, 2);
  EXPECT_EQ(PayloadKernel<2>::calls, 1);
  EXPECT_EQ(Lazy::executions, 0);
}

// A context keeps the set of kernels it found when it was constructed. A kernel registered later
// needs a new context, even though both contexts come from the same session.
TEST_F(Executor, ContextSeesOnlyKernelsRegisteredBeforeIt) {
  ExecutionCtx before(session);
  register_payload_kernel(session, execute_parent_kernel<PayloadKernel<1>>());
  ExecutionCtx after(session);

  // Without the kernel the wrap takes the long way and its lazy child is executed, which gives the
  // one Lazy execution checked below.
  ASSERT_TRUE(execute_until_canonical(Wrap::make(Lazy::make(i32s({1}))), before).ok());
  EXPECT_EQ(PayloadKernel<1>::calls, 0);
  EXPECT_EQ(Lazy::executions, 1);
  ASSERT_TRUE(execute_until_canonical(Wrap::make(Lazy::make(i32s({1}))), after).ok());
  EXPECT_EQ(PayloadKernel<1>::calls, 1);
}

// Constructing a context changes the session it is given: the KernelSession missing before is
// there afterwards.
TEST_F(Executor, ContextInsertsTheDefaultKernelSession) {
  EXPECT_FALSE(session.get_opt<KernelSession>().has_value());
  ExecutionCtx ctx(session);
  EXPECT_TRUE(session.get_opt<KernelSession>().has_value());
}

// An error is not a decline. The second kernel could have replaced the wrap, but its count stays 0
// because the error is returned at once.
TEST_F(Executor, KernelErrorEndsTheExecution) {
  struct Failing {
    static void fmt_debug(DebugWriter& w) { w.unit("Failing"); }
    static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef&, const ArrayRef&, size_t,
                                                                ExecutionCtx&) {
      return TarnelError::compute("kernel failed");
    }
  };
  register_payload_kernel(session, execute_parent_kernel<Failing>());
  register_payload_kernel(session, execute_parent_kernel<PayloadKernel<1>>());
  ExecutionCtx ctx(session);
  auto result = execute_until_canonical(Wrap::make(Lazy::make(i32s({1}))), ctx);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "Compute error: kernel failed");
  EXPECT_EQ(PayloadKernel<1>::calls, 0);
}

// Concat hands over one slot per execution: {1, 2} is appended, the lazy child is executed and
// then appended as {3}, and {4, 5} follows. The builder has to survive the child's execution in
// between, or the first two values would be lost.
TEST_F(Executor, AppendStepsFillOneBuilderAcrossChildExecutions) {
  ArrayRef concat = Concat::make({i32s({1, 2}), Lazy::make(i32s({3})), i32s({4, 5})});
  // Set on the input only, so finding it on the result at the end proves that it was carried over
  // to the newly built array.
  concat.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(0), Precision::Exact});
  ExecutionCtx ctx(session);
  auto result = execute_until_canonical(concat, ctx);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(i32_values(*result), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Lazy::executions, 1);
  // The builder's array carries the statistics of the array whose Done it replaced.
  EXPECT_TRUE(result->statistics().get(Stat::NullCount).has_value());
}

// Stopping early returns the partly consumed parent and not the values appended so far.
TEST_F(Executor, PendingBuilderIsDroppedWhenTheParentSatisfiesTheTarget) {
  ArrayRef concat = Concat::make({i32s({1}), i32s({2})});
  ExecutionCtx ctx(session);
  // Becomes true after the first append, when slot 0 has been emptied and slot 1 still holds {2}.
  // The check for Concat comes first, so slot 0 is read only on an array that has one.
  auto first_taken = [](const ArrayRef& a) { return a.is<Concat>() && !a.slots()[0]; };
  auto result = execute_until(concat, first_taken, ctx);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->is<Concat>());
  EXPECT_FALSE(result->slots()[0]);
  EXPECT_TRUE(concat.slots()[0]);  // the caller's handle was copied, not edited
}

// The same constant is already a result for the columnar target, and comes back as the same array,
// but not for the canonical target, which expands 7 into three rows.
TEST_F(Executor, ColumnarTargetStopsAtAConstant) {
  ArrayRef constant = ConstantArray::make(Scalar::from_i32(7), 3);
  ExecutionCtx ctx(session);
  auto columnar = execute_until_columnar(constant, ctx);
  ASSERT_TRUE(columnar.ok());
  EXPECT_TRUE(columnar->ptr_eq(constant));
  auto canonical = execute_until_canonical(constant, ctx);
  ASSERT_TRUE(canonical.ok());
  EXPECT_EQ(i32_values(*canonical), (std::vector<int32_t>{7, 7, 7}));
}

// The first call executes the child and puts the payload in the wrap's slot, the second lets the
// wrap finish with it, and the third finds a canonical array and returns it unchanged.
TEST_F(Executor, SingleStepMovesOneLevel) {
  ArrayRef payload = i32s({9});
  ExecutionCtx ctx(session);
  auto first = Wrap::make(Lazy::make(payload)).execute(ctx);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->is<Wrap>());
  EXPECT_TRUE(first->slots()[0].ptr_eq(payload));
  auto second = std::move(*first).execute(ctx);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->ptr_eq(payload));
  auto third = std::move(*second).execute(ctx);
  EXPECT_TRUE(third->ptr_eq(payload));
}

// A single step consults the parent kernels as the loop does, and the replacement takes over the
// statistic set on the wrap.
TEST_F(Executor, SingleStepUsesKernelsAndAppendsWholeArrays) {
  register_payload_kernel(session, execute_parent_kernel<PayloadKernel<1>>());
  ExecutionCtx ctx(session);
  ArrayRef wrap = Wrap::make(Lazy::make(i32s({5})));
  wrap.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(0), Precision::Exact});
  auto replaced = std::move(wrap).execute(ctx);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(i32_values(*replaced), std::vector<int32_t>{5});
  EXPECT_TRUE(replaced->statistics().get(Stat::NullCount).has_value());

  // One call returns all three values, although Concat::execute asks for just one slot at a time.
  auto appended = Concat::make({i32s({1}), i32s({2, 3})}).execute(ctx);
  ASSERT_TRUE(appended.ok()) << appended.error();
  EXPECT_EQ(i32_values(*appended), (std::vector<int32_t>{1, 2, 3}));
}

TEST(ExecuteToBuffer, NeedsRowsThatCannotBeNullOfTheRequestedType) {
  ExecutionCtx ctx(TarnelSession::empty());
  auto plain = execute_to_buffer<int32_t>(Lazy::make(i32s({1, 2})), ctx);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(std::vector<int32_t>(plain->begin(), plain->end()), (std::vector<int32_t>{1, 2}));

  // Validity::all_valid() rules out null rows just as non_nullable() does, so both forms are
  // accepted.
  std::vector<int32_t> values{1, 2};
  ArrayRef all_valid = PrimitiveArray::from_values<int32_t>(values, Validity::all_valid()).array();
  EXPECT_TRUE(execute_to_buffer<int32_t>(all_valid, ctx).ok());

  // A validity array counts as possibly null, even when every bit is set.
  ArrayRef bits = BoolArray::from_bools({true, true}, Validity::non_nullable()).into_array();
  ArrayRef masked = PrimitiveArray::from_values<int32_t>(values, Validity::from_array(bits)).array();
  auto refused = execute_to_buffer<int32_t>(masked, ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: Cannot execute to native buffer: array is not all-valid.");

  // Values of another type are refused before anything is executed.
  Lazy::executions = 0;
  // This test does not use the Executor fixture, so the count left by the first call is cleared by
  // hand before this one.
  auto wrong_type = execute_to_buffer<int64_t>(Lazy::make(i32s({1})), ctx);
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_EQ(wrong_type.error().kind(), ErrorKind::MismatchedTypes);
  // Zero shows that the type is taken from the lazy array's own dtype, before its payload is
  // produced.
  EXPECT_EQ(Lazy::executions, 0);
}

// A mask that is all true or all false becomes a constant, also at length 0, and a mixed one
// becomes a Bool array. The dtype checked in each case is non-nullable.
TEST(MaskIntoBoolArray, UniformMasksBecomeConstants) {
  ArrayRef empty = mask_into_bool_array(Mask::new_true(0));
  EXPECT_TRUE(empty.is<Constant>());
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.dtype(), DType::boolean(Nullability::NonNullable));
  ArrayRef none = mask_into_bool_array(Mask::new_false(3));
  EXPECT_EQ(as_constant(none), Scalar::boolean(false, Nullability::NonNullable));

  BitBuffer bits = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).bit_buffer();
  ArrayRef some = mask_into_bool_array(Mask::from_buffer(bits));
  ASSERT_TRUE(some.is<Bool>());
  EXPECT_EQ(some.dtype(), DType::boolean(Nullability::NonNullable));
  // Equal addresses prove that the mask's bits are shared with the array and not copied.
  EXPECT_EQ(BoolArray::from_array(some)->bit_buffer().buffer().data(), bits.buffer().data());
}

// ---- the iteration limit of the session's settings ---------------------------

TEST(IterationLimitInLoop, EveryIterationCounts) {
  // Each call starts from a new empty session, so a limit set for one block cannot reach another.
  auto session_with_limit = [](uint64_t limit) {
    const TarnelSession session = TarnelSession::empty();
    session.replace(ExecutorSettings{.max_iterations = limit});
    return session;
  };
  // Limit 0: even a canonical input fails.
  {
    // Recognising an input as canonical takes an iteration of its own, so a limit of 0 leaves no
    // room even for that.
    ExecutionCtx ctx(session_with_limit(0));
    auto r = execute_until_canonical(i32s({1}), ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Other error: Exceeded maximum execution iterations (0) while executing array");
  }
  // Limit 1: a canonical input succeeds, one that needs a step fails at the second iteration.
  {
    ExecutionCtx ctx(session_with_limit(1));
    EXPECT_TRUE(execute_until_canonical(i32s({1}), ctx).ok());
    // The first iteration turns the lazy array into its payload, and a second would be needed to
    // find that payload canonical. One step of work therefore needs a limit of at least 2.
    auto r = execute_until_canonical(Lazy::make(i32s({1})), ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Other error: Exceeded maximum execution iterations (1) while executing array");
  }
  // Without settings, the default limit.
  EXPECT_EQ(ExecutionCtx(TarnelSession::empty()).max_iterations(), ExecutorSettings::kDefaultMaxIterations);
}

}  // namespace
}  // namespace tarnel
