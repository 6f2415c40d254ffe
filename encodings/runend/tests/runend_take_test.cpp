// Take: the worked examples, the index checks, the four searches agreeing on
// random data, and the thresholds that choose them.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/utils/debug.hpp>

#include "runend_test_env.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

Ints take_rows(const ArrayRef& array, const ArrayRef& indices) {
  ExecutionCtx ctx(session());
  return rows_of(decoded(tarnel_expect(runend_take(array, indices, ctx), "takes")));
}

TEST(RunEndTake, WorkedExamples) {
  const ArrayRef values = prim<int32_t>({10, 20, 30});
  EXPECT_EQ(take_rows(runs<uint8_t>({3, 5, 9}, values, 0, 9), prim<int64_t>({8, 0, 4, 3})), (Ints{30, 10, 20, 20}));
  EXPECT_EQ(take_rows(runs<uint8_t>({3, 5, 9}, values, 2, 7), prim<uint8_t>({0, 1, 6})), (Ints{10, 20, 30}));
  // A null index is a null row, whatever it holds.
  EXPECT_EQ(take_rows(runs<uint8_t>({3, 5, 9}, values, 0, 9), nullable<int16_t>({2, std::nullopt, 5})),
            (Ints{10, std::nullopt, 30}));
  // Through a dictionary, as the executor meets a take.
  const ArrayRef dict = *DictArray::try_new(prim<uint32_t>({4, 4, 0}), runs<uint8_t>({3, 5, 9}, values, 0, 9));
  EXPECT_EQ(rows_of(decoded(dict)), (Ints{20, 20, 10}));
}

// The kernel registered last for a dictionary over a run-end array.
const ExecuteParentKernel& take_from_kernel(const ExecutionCtx& ctx) {
  const auto* list = ctx.kernels().find(ExecuteParentFnId::of(Dict::id(), RunEnd::id()));
  if (list == nullptr) tarnel_stop("no run-end take kernels");
  return *(*list)[list->size() - 1];
}

// A dictionary whose codes are runs stays runs: its values are taken once per run.
TEST(RunEndTake, DictionaryOverRunCodes) {
  ExecutionCtx ctx(session());
  const ArrayRef codes = runs<uint8_t>({2, 5}, prim<uint32_t>({1, 0}), 1, 4);
  const ArrayRef dict = *DictArray::try_new(codes, prim<int64_t>({70, 80}));
  EXPECT_EQ(rows_of(decoded(dict)), (Ints{80, 70, 70, 70}));
  EXPECT_EQ(to_debug_string(take_from_kernel(ctx)), "RegisteredExecuteParentKernel { _child: RunEnd, kernel: RunEndTakeFrom }");
  const std::optional<ArrayRef> rewritten = *take_from_kernel(ctx).execute_parent(codes, dict, 0, ctx);
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_TRUE(rewritten->is<RunEnd>());
  EXPECT_EQ(rows_of(*rewritten), (Ints{80, 70, 70, 70}));
  // Strings are left to the general path.
  const std::vector<std::optional<std::string_view>> words = {"a", "b"};
  const ArrayRef strings =
      *DictArray::try_new(codes, VarBinViewArray::from_values(words, DType::utf8(Nullability::NonNullable)).into_array());
  EXPECT_FALSE(take_from_kernel(ctx).execute_parent(codes, strings, 0, ctx)->has_value());
}

TEST(RunEndTake, IndexChecks) {
  ExecutionCtx ctx(session());
  const ArrayRef array = runs<uint8_t>({3, 5, 9}, prim<int32_t>({10, 20, 30}), 0, 9);
  const auto error_of = [&](const ArrayRef& indices) {
    TarnelResult<ArrayRef> taken = runend_take(array, indices, ctx);
    return taken.ok() ? std::string("ok") : taken.error().to_string();
  };
  EXPECT_EQ(error_of(prim<uint8_t>({8})), "ok");
  EXPECT_TRUE(has(error_of(prim<uint8_t>({9})), "index 9 out of bounds from 0 to 9"));
  EXPECT_TRUE(has(error_of(prim<int8_t>({-1})), "index 18446744073709551615 out of bounds from 0 to 9"));
  EXPECT_TRUE(has(error_of(prim<uint16_t>({1, 12, 10})), "index 12 out of bounds"));
  EXPECT_EQ(error_of(nullable<int32_t>({std::nullopt, 1})), "ok");
  // No valid index: a null constant, without reading the runs.
  const ArrayRef all_null = PrimitiveArray::from_values<int32_t>({77, 99}, Validity::all_invalid()).into_array();
  const ArrayRef nothing = *runend_take(array, all_null, ctx);
  EXPECT_TRUE(nothing.is<Constant>());
  EXPECT_EQ(rows_of(nothing), (Ints{std::nullopt, std::nullopt}));
  EXPECT_EQ(runend_take(array, prim<uint8_t>({}), ctx)->len(), 0u);
}

// The indices are checked before the ends are read: a bad index is the
// error whatever the ends hold. Here the ends are runs themselves that
// cover one of their five rows, so reading them fails.
TEST(RunEndTake, IndicesAreCheckedBeforeTheEnds) {
  ExecutionCtx ctx(session());
  const ArrayRef broken_ends = RunEndArray::new_unchecked(prim<uint8_t>({1}), prim<uint8_t>({1}), 0, 5);
  const ArrayRef array = RunEndArray::new_unchecked(broken_ends, prim<int32_t>({1, 2, 3, 4, 5}), 0, 1);
  const auto error_of = [&](const ArrayRef& indices) {
    const TarnelResult<ArrayRef> taken = array.take(indices);
    if (!taken.ok()) return taken.error().to_string();
    return error_text(execute_until_canonical(*taken, ctx));
  };
  EXPECT_EQ(error_of(prim<uint8_t>({5})), "Out of bounds error: index 5 out of bounds from 0 to 1");
  EXPECT_EQ(error_of(nullable<int64_t>({std::nullopt, 0, -1})),
            "Out of bounds error: index 18446744073709551615 out of bounds from 0 to 1");
  // A good index reaches the ends, which fail.
  EXPECT_NE(error_of(prim<uint8_t>({0})), "ok");
}

TEST(RunEndTake, StrategyThresholds) {
  const struct {
    uint64_t valid;
    bool sorted;
    uint64_t runs;
    uint64_t length;
    RunEndTakeStrategy expected;
  } cases[] = {
      {0, true, 10, 100, RunEndTakeStrategy::NoValidIndex},
      {10, true, 160, 100000, RunEndTakeStrategy::SortedWalk},
      {10, true, 161, 1000, RunEndTakeStrategy::BinarySearch},
      {10, false, 100, 80, RunEndTakeStrategy::PositionMap},
      {10, false, 100, 81, RunEndTakeStrategy::BinarySearch},
      {10, true, 161, 80, RunEndTakeStrategy::PositionMap},
      {200000, false, 800000, 1600001, RunEndTakeStrategy::SortedPairs},
      {200000, false, 800001, 1600001, RunEndTakeStrategy::BinarySearch},
      {200000, false, 524287, 1600001, RunEndTakeStrategy::BinarySearch},
      {131072, false, 524288, 1048577, RunEndTakeStrategy::SortedPairs},
      {uint64_t{1} << 61, false, uint64_t{1} << 40, UINT64_MAX, RunEndTakeStrategy::PositionMap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.valid << " of " << c.runs << " runs, " << c.length << " rows");
    EXPECT_EQ(choose_take_strategy(c.valid, c.sorted, c.runs, c.length), c.expected);
  }
}

std::vector<uint32_t> run_numbers(const ArrayRef& runs) {
  const std::span<const uint32_t> values = PrimitiveArray::from_array(runs)->as_slice<uint32_t>();
  return std::vector<uint32_t>(values.begin(), values.end());
}

// Every search gives the same runs as a plain scan, for every ends type,
// with and without nulls and empty runs.
template <class E>
void strategies_agree(uint64_t seed) {
  std::mt19937_64 rng(seed);
  ExecutionCtx ctx(session());
  for (int round = 0; round < 30; ++round) {
    std::vector<E> ends;
    uint64_t end = 0;
    const size_t n_runs = 1 + rng() % 40;
    for (size_t r = 0; r < n_runs; ++r) {
      end += rng() % 5;
      ends.push_back(static_cast<E>(end));
    }
    if (end == 0) continue;
    const uint64_t offset = std::min<uint64_t>(rng() % (ends.front() + 1), end - 1);  // no run wholly before it
    const uint64_t length = 1 + rng() % (end - offset);
    std::vector<int32_t> indices(1 + rng() % 50);
    for (int32_t& index : indices) index = static_cast<int32_t>(rng() % length);
    const bool sorted = round % 2 == 0;
    if (sorted) std::sort(indices.begin(), indices.end());
    const bool with_nulls = round % 3 == 0;
    std::vector<std::optional<int32_t>> maybe;
    for (const int32_t i : indices) maybe.push_back(with_nulls && rng() % 4 == 0 ? std::nullopt : std::optional(i));
    const ArrayRef index_array = with_nulls ? nullable<int32_t>(maybe) : prim<int32_t>(indices);
    const Mask valid = *(*index_array.validity()).to_logical(index_array.len(), ctx);

    std::vector<uint32_t> expected;
    for (size_t k = 0; k < maybe.size(); ++k) {
      const uint64_t position = offset + indices[k];
      uint32_t run = 0;
      while (run + 1 < ends.size() && ends[run] <= position) ++run;
      expected.push_back(maybe[k] ? run : 0);
    }
    const PrimitiveArray ends_array = *PrimitiveArray::from_array(prim<E>(ends));
    const PrimitiveArray index_values = *PrimitiveArray::from_array(index_array);
    for (const RunEndTakeStrategy strategy : {RunEndTakeStrategy::SortedWalk, RunEndTakeStrategy::PositionMap,
                                              RunEndTakeStrategy::SortedPairs, RunEndTakeStrategy::BinarySearch}) {
      if (strategy == RunEndTakeStrategy::SortedWalk && !sorted) continue;
      SCOPED_TRACE(::testing::Message() << "round " << round << ", strategy " << static_cast<int>(strategy));
      std::vector<uint32_t> got =
          run_numbers(*find_physical_indices(ends_array, offset, length, index_values, valid, strategy));
      // A null position's run is hidden by the validity; only the valid ones are compared.
      for (size_t k = 0; k < maybe.size(); ++k) {
        if (!maybe[k]) got[k] = 0;
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(RunEndTake, StrategiesAgreeOnRandomData) {
  strategies_agree<uint8_t>(1);
  strategies_agree<uint16_t>(2);
  strategies_agree<uint32_t>(3);
  strategies_agree<uint64_t>(4);
}

TEST(RunEndTake, SearchEdges) {
  ExecutionCtx ctx(session());
  const PrimitiveArray ends = *PrimitiveArray::from_array(prim<uint8_t>({5, 9, 12}));
  const PrimitiveArray indices = *PrimitiveArray::from_array(prim<uint64_t>({0, 1, 2, 6}));
  for (const RunEndTakeStrategy strategy : {RunEndTakeStrategy::SortedWalk, RunEndTakeStrategy::PositionMap,
                                            RunEndTakeStrategy::SortedPairs, RunEndTakeStrategy::BinarySearch}) {
    EXPECT_EQ(run_numbers(*find_physical_indices(ends, 3, 9, indices, Mask::new_true(4), strategy)),
              (std::vector<uint32_t>{0, 0, 1, 2}));
  }
  // The sorted walk refuses indices out of order rather than answer wrongly.
  const PrimitiveArray unsorted = *PrimitiveArray::from_array(prim<uint64_t>({6, 0}));
  EXPECT_FALSE(find_physical_indices(ends, 3, 9, unsorted, Mask::new_true(2), RunEndTakeStrategy::SortedWalk).ok());
  // Runs without rows (only an unchecked array has them): an error, never an underflow.
  const PrimitiveArray no_ends = *PrimitiveArray::from_array(prim<uint8_t>({}));
  const PrimitiveArray inside = *PrimitiveArray::from_array(prim<uint64_t>({1, 0}));
  const TarnelResult<ArrayRef> none = find_physical_indices(no_ends, 0, 4, inside, Mask::new_true(2));
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(has(none.error().to_string(), "without runs"));
}

}  // namespace
}  // namespace tarnel::runend
