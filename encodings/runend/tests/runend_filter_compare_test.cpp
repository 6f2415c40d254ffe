// Filter (sparse by take, dense by recounted runs) and comparison with a
// constant, directly and through the executor's kernels.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>

#include "runend_test_env.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

using test::mask_of;

TEST(RunEndFilter, DenseSelectionsStayRuns) {
  ExecutionCtx ctx(session());
  // 25 kept rows over 250 runs: exactly a tenth, the dense path.
  std::vector<uint16_t> ends;
  std::vector<int32_t> values;
  for (uint16_t r = 1; r <= 250; ++r) {
    ends.push_back(static_cast<uint16_t>(4 * r));
    values.push_back(r);
  }
  std::vector<bool> keep(1000, false);
  for (size_t i = 0; i < 25; ++i) keep[i * 40 + 1] = true;
  const ArrayRef array = runs<uint16_t>(ends, prim<int32_t>(values), 0, 1000);
  const ArrayRef kept = *runend_filter(array, mask_of(keep), ctx);
  const std::optional<RunEndArray> view = RunEndArray::from_array(kept);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->offset(), 0u);
  EXPECT_EQ(kept.len(), 25u);
  EXPECT_EQ(view->ends().dtype().as_ptype(), PType::U16);
  Ints expected;
  for (size_t i = 0; i < 25; ++i) expected.push_back(static_cast<int64_t>(i * 10 + 1));
  EXPECT_EQ(rows_of(kept), expected);

  // One more run: below a tenth, taken at the runs instead.
  ends.push_back(1001);
  values.push_back(0);
  keep.push_back(false);
  const ArrayRef sparse = *runend_filter(runs<uint16_t>(ends, prim<int32_t>(values), 0, 1001), mask_of(keep), ctx);
  EXPECT_FALSE(sparse.is<RunEnd>());
  EXPECT_EQ(rows_of(sparse), expected);
}

TEST(RunEndFilter, RecountsRunsInsideTheWindow) {
  ExecutionCtx ctx(session());
  // Ends 3, 5, 9 and rows kept 1,1,0 | 0,0 | 1,0,0,1: run 1 is dropped.
  std::vector<bool> keep{true, true, false, false, false, true, false, false, true};
  for (int i = 0; i < 60; ++i) keep.push_back(i % 2 == 0);
  const ArrayRef array = runs<uint8_t>({3, 5, 69}, prim<int32_t>({1, 2, 3}), 0, 69);
  const ArrayRef kept = *runend_filter(array, mask_of(keep), ctx);
  ASSERT_TRUE(kept.is<RunEnd>());
  EXPECT_EQ(rows_of(RunEndArray::from_array(kept)->ends()), (Ints{2, 34}));
  EXPECT_EQ(rows_of(kept).size(), 34u);
  // A window: rows 3.. of ends 5, 8 with offset 3.
  const ArrayRef window = runs<uint8_t>({5, 8, 60}, prim<int32_t>({1, 2, 3}), 3, 30);
  std::vector<bool> every(30, true);
  every[4] = false;
  EXPECT_EQ(rows_of(*runend_filter(window, mask_of(every), ctx))[0], 1);
}

// The executor hands the kernel only masks of explicit bits; an all-true or
// all-false mask given to it directly is a broken precondition.
TEST(RunEndFilter, MasksWithoutBitsStop) {
  const ArrayRef array = runs<uint8_t>({3, 5}, prim<int32_t>({1, 2}), 0, 5);
  for (const Mask& mask : {Mask::new_true(5), Mask::new_false(5)}) {
    EXPECT_STOPS(
        {
          ExecutionCtx ctx(session());
          (void)runend_filter(array, mask, ctx);
        },
        "Assertion failed error: FilterKernel precondition: mask is Mask::Values");
  }
}

TEST(RunEndFilter, AgreesWithTheDecodedRows) {
  ExecutionCtx ctx(session());
  std::mt19937_64 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint32_t> ends;
    uint32_t end = 0;
    for (size_t r = 0; r < 1 + rng() % 60; ++r) {
      end += 1 + rng() % 6;
      ends.push_back(end);
    }
    std::vector<std::optional<int64_t>> values;
    for (size_t r = 0; r < ends.size(); ++r) values.push_back(rng() % 5 == 0 ? std::nullopt : std::optional<int64_t>(r));
    const uint64_t offset = std::min<uint64_t>(rng() % (ends.front() + 1), end - 1);  // no run wholly before it
    const uint64_t length = 1 + rng() % (end - offset);
    const ArrayRef array = runs<uint32_t>(ends, nullable<int64_t>(values), offset, length);
    std::vector<bool> keep(length);
    for (size_t i = 0; i < length; ++i) keep[i] = rng() % (1 + round % 7) == 0;
    const Mask mask = mask_of(keep);
    if (mask.values() == nullptr) continue;
    const Ints all = rows_of(array);
    Ints expected;
    for (size_t i = 0; i < length; ++i) {
      if (keep[i]) expected.push_back(all[i]);
    }
    EXPECT_EQ(rows_of(*runend_filter(array, mask, ctx)), expected) << "round " << round;
    EXPECT_EQ(rows_of(decoded(*FilterArray::try_new(array, mask))), expected) << "round " << round;
  }
}

TEST(RunEndCompare, ComparesOncePerRun) {
  ExecutionCtx ctx(session());
  const ArrayRef array = runs<uint8_t>({3, 5}, prim<int32_t>({1, 2}), 0, 5);
  const ArrayRef two = ConstantArray::make(Scalar::primitive<int32_t>(2, Nullability::NonNullable), 5);
  const TarnelResult<std::optional<ArrayRef>> equal = runend_compare(array, two, CompareOperator::Eq, ctx);
  ASSERT_TRUE(equal.ok()) << equal.error().to_string();
  EXPECT_EQ(rows_of(**equal), (Ints{0, 0, 0, 1, 1}));
  const ArrayRef window = runs<uint8_t>({3, 5}, prim<int32_t>({1, 2}), 1, 3);
  EXPECT_EQ(rows_of(*tarnel_expect(runend_compare(window, two, CompareOperator::Eq, ctx), "window")), (Ints{0, 0, 1}));
  // Not a constant: declined.
  EXPECT_FALSE(tarnel_expect(runend_compare(array, prim<int32_t>({1, 1, 1, 1, 1}), CompareOperator::Eq, ctx), "declines"));
  // Through the executor, with the run-end array on either side.
  EXPECT_EQ(rows_of(decoded(tarnel_expect(binary_array(two, array, Operator::Gt), "gt"))), (Ints{1, 1, 1, 0, 0}));
  EXPECT_EQ(rows_of(decoded(tarnel_expect(binary_array(array, two, Operator::Lte), "lte"))), (Ints{1, 1, 1, 1, 1}));
  // A null run gives null rows over the whole run.
  const ArrayRef with_null = runs<uint8_t>({2, 4}, nullable<int32_t>({std::nullopt, 2}), 0, 4);
  EXPECT_EQ(rows_of(decoded(tarnel_expect(binary_array(with_null, two.slice(0, 4).value(), Operator::Eq), "eq"))),
            (Ints{std::nullopt, std::nullopt, 1, 1}));
}

}  // namespace
}  // namespace tarnel::runend
