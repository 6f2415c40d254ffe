// The generic accumulator: the order of cheap answers, the type checks and
// the hand-out rules, seen through the built-in aggregates and test kernels.
#include <gtest/gtest.h>

#include <atomic>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "test_arrays.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::nprim;
using test::prim;

// Each test builds an accumulator from a function handle and an input dtype, feeds it batches
// through accumulate, and reads it with finish or flush, which both hand out the state and leave
// the accumulator empty for reuse. The planted statistics and kernel answers mostly differ from
// what the data would give, so the final number shows which source answered. Tests with kernels
// build their own session, so their registrations stay out of the shared ctx(). The tests that
// count kernel calls share one global counter and must zero it just before the call they measure.
const DType kU64 = DType::primitive(PType::U64, Nullability::NonNullable);
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// Unwraps the result at once, so it suits only input types the function accepts.
AccumulatorRef accumulator(const AggregateFnRef& fn, const DType& dtype) {
  return tarnel_expect(fn.accumulator(dtype), "accepted");
}

// A session of its own with an empty aggregate part, for test kernels.
TarnelSession private_session() {
  // The parts must be added before build, which turns them into a session in the library's order.
  SessionAssembly assembly;
  add_array_library_parts(assembly);
  TarnelSession session = assembly.build(kArrayLibrarySessionOrder);
  // Starting from an empty part means that only kernels registered by the test can answer, so the
  // call counts and results come from them alone.
  session.replace(AggregateFnSession::empty());
  return session;
}

TEST(Accumulator, BatchesMustHaveTheInputTypeExactly) {
  AccumulatorRef acc = accumulator(make_aggregate_fn<SumAggregate>({true}), kI32);
  // The batch is nullable i32 and the accumulator was made for non-nullable i32. Differing in
  // nullability alone is already a mismatch, and it is reported as an error, not cast.
  TarnelResult<void> r = acc->accumulate(nprim<int32_t>({1}), ctx());
  EXPECT_EQ(r.error().to_string(), fmt::format("Other error: Input DType mismatch: expected {}, got {}", kI32,
                                               kI32.as_nullable()));
}

TEST(Accumulator, SaturatedStateIgnoresEveryBatchUnread) {
  AccumulatorRef acc = accumulator(make_aggregate_fn<SumAggregate>({true}), DType::primitive(PType::U64, Nullability::NonNullable));
  // UINT64_MAX + 1 does not fit the u64 sum. The overflow is not an error of accumulate: it
  // saturates the state, and finish later reports it as null.
  ASSERT_TRUE(acc->accumulate(prim<uint64_t>({UINT64_MAX, 1}), ctx()).ok());
  EXPECT_TRUE(acc->is_saturated());
  // Even a batch of another type is accepted once nothing can change.
  EXPECT_TRUE(acc->accumulate(prim<int8_t>({1}), ctx()).ok());
  EXPECT_TRUE(acc->finish()->is_null());
  // Finishing reset the state: the sum starts over.
  EXPECT_FALSE(acc->is_saturated());
  // The result must be exactly 2 + 3 = 5, with nothing left over from the overflowed round.
  ASSERT_TRUE(acc->accumulate(prim<uint64_t>({2, 3}), ctx()).ok());
  EXPECT_EQ(acc->finish()->as_primitive().typed_value<uint64_t>(), 5u);
}

TEST(Accumulator, ExactStatisticAnswersBeforeTheData) {
  // The data holds one null, while the statistic planted below says 7. A result of 7 can therefore
  // only come from the statistic.
  ArrayRef batch = nprim<int32_t>({1, std::nullopt, 3});
  // A u64 statistic that is nullable still stands for the non-nullable partial, after a cast.
  batch.statistics().set(Stat::NullCount,
                         StatValue{Scalar::primitive(uint64_t{7}, Nullability::Nullable), Precision::Exact});
  AccumulatorRef acc = accumulator(make_aggregate_fn<NullCountAggregate>(), batch.dtype());
  ASSERT_TRUE(acc->accumulate(batch, ctx()).ok());
  EXPECT_EQ(acc->finish()->as_primitive().typed_value<uint64_t>(), 7u);

  // An inexact value never answers: the data is counted.
  ArrayRef other = nprim<int32_t>({1, std::nullopt, 3});
  // The same 7 is now marked inexact, so the expected result is the real count, 1. The accumulator
  // is reused, which works because the finish above cleared it; otherwise the total would be 8.
  other.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(7), Precision::Inexact});
  ASSERT_TRUE(acc->accumulate(other, ctx()).ok());
  EXPECT_EQ(acc->finish()->as_primitive().typed_value<uint64_t>(), 1u);
}

TEST(Accumulator, StatisticOfAnotherTypeIsAnError) {
  // A sum over u8 has a nullable u64 partial, but the statistic planted here is i64. That is a
  // different primitive type, not just a different nullability, so accumulate fails and does not
  // fall back to adding up the data.
  ArrayRef batch = prim<uint8_t>({1, 2});
  batch.statistics().set(Stat::Sum, StatValue{Scalar::from_i64(3), Precision::Exact});
  AccumulatorRef acc = accumulator(make_aggregate_fn<SumAggregate>({true}), batch.dtype());
  EXPECT_EQ(acc->accumulate(batch, ctx()).error().to_string(),
            fmt::format("Other error: Aggregate tarnel.sum() read legacy stat sum with dtype {}, expected {}",
                        DType::primitive(PType::I64, Nullability::NonNullable),
                        DType::primitive(PType::U64, Nullability::Nullable)));
  // Only the sum that skips NaN is what the statistic caches.
  AccumulatorRef keeps_nan = accumulator(make_aggregate_fn<SumAggregate>({false}), batch.dtype());
  // The mistyped statistic is still on the batch, so success here shows that it was not read. The
  // 3 is computed from the data as 1 + 2.
  ASSERT_TRUE(keeps_nan->accumulate(batch, ctx()).ok());
  EXPECT_EQ(keeps_nan->finish()->as_primitive().typed_value<uint64_t>(), 3u);
}

// Counts calls of answer_42 and decline; the other two kernels leave it alone. It outlives each
// test, so a test must reset it before measuring.
std::atomic<int> g_kernel_calls{0};

// The scalar is nullable u64 because that is the partial type of a sum over u8, and a kernel's
// answer has to match the partial exactly. The value 42 cannot be confused with the sum of the
// test data, 1 + 2 = 3.
TarnelResult<std::optional<Scalar>> answer_42(const AggregateFnRef&, const ArrayRef&, ExecutionCtx&) {
  ++g_kernel_calls;
  return std::optional<Scalar>(Scalar::primitive(uint64_t{42}, Nullability::Nullable));
}
// Returns the same scalar as answer_42 without counting the call. It becomes a wrong answer only
// through the function it is registered for: the null count has a non-nullable u64 partial.
TarnelResult<std::optional<Scalar>> answer_nullable_count(const AggregateFnRef&, const ArrayRef&, ExecutionCtx&) {
  return std::optional<Scalar>(Scalar::primitive(uint64_t{42}, Nullability::Nullable));
}
// An empty optional means that the kernel has no answer and the accumulator should carry on. It is
// not the same as a null scalar, which would be an answer.
TarnelResult<std::optional<Scalar>> decline(const AggregateFnRef&, const ArrayRef&, ExecutionCtx&) {
  ++g_kernel_calls;
  return std::optional<Scalar>();
}
TarnelResult<std::optional<Scalar>> fail(const AggregateFnRef&, const ArrayRef&, ExecutionCtx&) {
  return TarnelError::compute("kernel failed");
}

// These constants have static storage duration, so they outlive the sessions they are registered
// in, and constinit guarantees that they are initialized before any dynamic initialization runs.
constinit const AggregateKernel kAnswer42{"Answer42", &answer_42};
constinit const AggregateKernel kWrongType{"WrongType", &answer_nullable_count};
constinit const AggregateKernel kDecline{"Decline", &decline};
constinit const AggregateKernel kFail{"Fail", &fail};

TEST(Accumulator, KernelOfTheBatchEncodingAnswersBeforeTheData) {
  TarnelSession session = private_session();
  ExecutionCtx context(session);
  const auto aggregates = session.get_or_insert_default<AggregateFnSession>();
  // The kernel is registered under both the encoding of the batch and the function. The context
  // already exists at this point and still finds it, so registrations made later through the
  // session are visible to it.
  aggregates->register_kernel(Primitive::id(), SumAggregate::id(), kAnswer42);
  AccumulatorRef acc = accumulator(make_aggregate_fn<SumAggregate>({true}), DType::primitive(PType::U8, Nullability::NonNullable));
  g_kernel_calls = 0;
  ASSERT_TRUE(acc->accumulate(prim<uint8_t>({1, 2}), context).ok());
  EXPECT_EQ(g_kernel_calls.load(), 1);  // a canonical batch is asked once
  EXPECT_EQ(acc->finish()->as_primitive().typed_value<uint64_t>(), 42u);

  // A kernel's answer is never cast, even across nullability.
  aggregates->register_kernel(Primitive::id(), NullCountAggregate::id(), kWrongType);
  // The expected partial is non-nullable u64, while the kernel returns nullable u64. A statistic
  // with this same difference would be cast and used.
  AccumulatorRef nulls = accumulator(make_aggregate_fn<NullCountAggregate>(), kI32);
  EXPECT_EQ(nulls->accumulate(prim<int32_t>({1}), context).error().to_string(),
            fmt::format("Other error: Aggregate kernel returned {}, expected {}", kU64.as_nullable(), kU64));

  aggregates->register_kernel(Primitive::id(), NanCountAggregate::id(), kFail);
  AccumulatorRef nans = accumulator(make_aggregate_fn<NanCountAggregate>(), DType::primitive(PType::F64, Nullability::NonNullable));
  // The kernel's error comes back unchanged. A failing kernel is not treated like a declining one,
  // so the NaN values are not counted from the data instead.
  EXPECT_EQ(nans->accumulate(prim<double>({1.0}), context).error().to_string(), "Compute error: kernel failed");
}

TEST(Accumulator, DecliningKernelIsAskedAgainAtEveryIntermediateEncoding) {
  TarnelSession session = private_session();
  ExecutionCtx context(session);
  // With nullopt in place of a function id the kernel is not tied to one aggregate, and the sum
  // below reaches it through the chunked encoding alone.
  session.get_or_insert_default<AggregateFnSession>()->register_kernel(Chunked::id(), std::nullopt, kDecline);
  ArrayRef chunked = tarnel_expect(ChunkedArray::try_new({prim<int32_t>({1, 2}), prim<int32_t>({3})}, kI32), "chunks");
  AccumulatorRef acc = accumulator(make_aggregate_fn<SumAggregate>({true}), kI32);
  g_kernel_calls = 0;
  ASSERT_TRUE(acc->accumulate(chunked, context).ok());
  // Once for the batch, once more in the first pass of the execution loop.
  EXPECT_GE(g_kernel_calls.load(), 2);
  // Declining every time costs only calls: the data still gives 1 + 2 + 3 = 6. The sum of i32 is
  // held as i64, hence the type read here.
  EXPECT_EQ(acc->finish()->as_primitive().typed_value<int64_t>(), 6);
}

TEST(Accumulator, FlushHandsOutThePartialThenResets) {
  AccumulatorRef acc = accumulator(make_aggregate_fn<MinMaxAggregate>({true}), kI32);
  ASSERT_TRUE(acc->accumulate(prim<int32_t>({4, -2, 9}), ctx()).ok());
  // The scalar is copied out, so it stays usable after the accumulator has been reset and can be
  // merged elsewhere below.
  const Scalar partial = *acc->flush();
  const std::optional<MinMaxResult> pair = MinMaxResult::from_scalar(partial);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->min, Scalar::from_i32(-2));
  EXPECT_EQ(pair->max, Scalar::from_i32(9));
  // A second flush without new batches gives null, the empty partial of min_max, which shows that
  // the first one cleared the state.
  EXPECT_TRUE(acc->flush()->is_null());
  // The partial merges into another accumulator of the same function and type.
  AccumulatorRef other = accumulator(make_aggregate_fn<MinMaxAggregate>({true}), kI32);
  ASSERT_TRUE(other->accumulate(prim<int32_t>({20}), ctx()).ok());
  // Combines (20, 20) with (-2, 9): the minimum comes from the merged partial and the maximum from
  // the batch already held.
  ASSERT_TRUE(other->merge_partial(partial).ok());
  const std::optional<MinMaxResult> merged = MinMaxResult::from_scalar(*other->finish());
  EXPECT_EQ(merged->min, Scalar::from_i32(-2));
  EXPECT_EQ(merged->max, Scalar::from_i32(20));
}

TEST(Accumulator, FreshAccumulatorsFinishWithTheirEmptyResults) {
  const DType f64 = DType::primitive(PType::F64, Nullability::NonNullable);
  struct Case {
    AggregateFnRef fn;
    DType input;
    Scalar result;
  };
  // With no input, a minimum has no value to report and is null, whereas counts and sums start
  // from zero and the all-null and all-NaN checks hold vacuously. The zero sum is nullable because
  // the same type must also express overflow as null.
  const Case cases[] = {
      {make_aggregate_fn<MinAggregate>({true}), kI32, Scalar::null(kI32.as_nullable())},
      {make_aggregate_fn<MinMaxAggregate>({true}), kI32, Scalar::null(min_max_dtype(kI32))},
      {make_aggregate_fn<NullCountAggregate>(), kI32, Scalar::from_u64(0)},
      {make_aggregate_fn<AllNullAggregate>(), kI32, Scalar::from_bool(true)},
      {make_aggregate_fn<AllNanAggregate>(), f64, Scalar::boolean(true, Nullability::Nullable)},
      {make_aggregate_fn<SumAggregate>({true}), kI32, Scalar::primitive(int64_t{0}, Nullability::Nullable)},
  };
  for (const Case& c : cases) {
    AccumulatorRef acc = accumulator(c.fn, c.input);
    const Scalar first = *acc->finish();
    EXPECT_EQ(first, c.result) << c.fn.to_string();
    // The type is compared on its own, so a right value with the wrong nullability, such as a
    // non-nullable zero sum, fails whatever scalar equality takes into account.
    EXPECT_EQ(first.dtype(), c.result.dtype()) << c.fn.to_string();
    // Finishing an untouched accumulator must lead back to the same empty state, so asking twice
    // gives the same result.
    EXPECT_EQ(*acc->finish(), first);
  }
}

}  // namespace
}  // namespace tarnel
