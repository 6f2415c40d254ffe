// Casts, functions over constants and fill-null moved onto the runs, and the
// aggregate kernels: all look only at the runs that hold rows of the window.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/fns/is_sorted.hpp>
#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/aggregate_fn/session.hpp>
#include <tarnel/array/aggregate_fn/typed.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/array/scalar_fn/typed.hpp>
#include <tarnel/utils/debug.hpp>

#include "runend_test_env.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

const DType kU8 = DType::primitive(PType::U8, Nullability::NonNullable);

// Stored runs 1000, 5, 9, 7; the window [3, 8) shows only the values 5 and 9.
ArrayRef windowed() { return runs<uint8_t>({3, 5, 9, 12}, prim<int32_t>({1000, 5, 9, 7}), 3, 5); }

// The window covers stored rows 3 to 7: rows 3 and 4 fall in the run that ends at 5, rows 5 to 7
// in the run that ends at 9. The run of 1000 ends exactly where the window starts and gives no
// row.
TEST(RunEndRules, CastMovesOntoTheWindowsValues) {
  const ArrayRef array = windowed();
  // Same type: the array itself.
  EXPECT_TRUE(array.cast(array.dtype())->ptr_eq(array));
  // Without the rewrite, the rows are cast as they are decoded.
  EXPECT_EQ(rows_of(decoded(*array.cast(kU8))), (Ints{5, 5, 9, 9, 9}));
  // 1000 and 7 lie outside the window: the cast to u8 of every row is legal.
  const ArrayRef cast = *array.cast(kU8)->optimized();
  ASSERT_TRUE(cast.is<RunEnd>()) << to_debug_string(cast);
  EXPECT_EQ(cast.dtype(), kU8);
  EXPECT_EQ(rows_of(decoded(cast)), (Ints{5, 5, 9, 9, 9}));
  // The four stored runs are cut to the two that hold rows, which keeps 1000 away from the cast.
  EXPECT_EQ(RunEndArray::from_array(cast)->num_runs(), 2u);
  // A value that does not fit inside the window still fails.
  ExecutionCtx ctx(session());
  // Here rows 0 and 1 do read 1000, which is above the u8 maximum of 255.
  EXPECT_FALSE(Canonical::execute(*runs<uint8_t>({2}, prim<int32_t>({1000}), 0, 2).cast(kU8), ctx).ok());
}

// An empty run's value is no row either: a cast or a function that could
// fail on it must not, neither as a rewrite nor as the executor's kernel.
TEST(RunEndRules, WhatCanFailSkipsTheValuesOfEmptyRuns) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  // The inner lambda copies the target type, since it is called after this one has returned.
  const auto cast_to = [](DType target) {
    return [target](const ArrayRef& array, ExecutionCtx* ctx) { return *runend_cast(array, target, ctx); };
  };
  // Builds the sum node by hand and offers it to runend_push_down, with 0 as the position of the
  // run-end array among the node's children. The constant is as long as the rows, not the runs,
  // because it is an argument of the undecoded sum.
  const auto plus_one = [](const ArrayRef& array, ExecutionCtx* ctx) {
    const ArrayRef one = ConstantArray::make(Scalar::primitive<int32_t>(1, Nullability::NonNullable), array.len());
    const ArrayRef sum = *ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{Operator::Add}), {array, one});
    return *runend_push_down(array, sum, 0, ctx);
  };
  // In ends 2, 2, 5 the middle run spans rows 2 up to 2, so it holds none. Its value is chosen to
  // break the operation if it is touched: 1000 does not fit u8, null has no non-nullable form, and
  // the largest i32 plus one overflows. In the window case the run of -1 is empty between two ends
  // of 5, beside runs that lie outside the window.
  const struct {
    const char* name;
    ArrayRef array;
    std::function<std::optional<ArrayRef>(const ArrayRef&, ExecutionCtx*)> apply;
    Ints rows;
  } cases[] = {
      {"narrowing cast", runs<uint8_t>({2, 2, 5}, prim<int32_t>({5, 1000, 9}), 0, 5), cast_to(kU8), {5, 5, 9, 9, 9}},
      {"cast to non-nullable", runs<uint8_t>({2, 2, 5}, nullable<int32_t>({5, std::nullopt, 9}), 0, 5), cast_to(i32),
       {5, 5, 9, 9, 9}},
      {"overflowing sum", runs<uint8_t>({2, 2, 5}, prim<int32_t>({5, std::numeric_limits<int32_t>::max(), 9}), 0, 5),
       plus_one, {6, 6, 10, 10, 10}},
      {"empty run inside a window", runs<uint8_t>({3, 5, 5, 9, 12}, prim<int32_t>({1000, 5, -1, 9, 7}), 3, 5),
       cast_to(kU8), {5, 5, 9, 9, 9}},
      {"no rows", runs<uint8_t>({0, 0}, prim<int32_t>({-1, 1000}), 0, 0), cast_to(kU8), {}},
  };
  ExecutionCtx ctx(session());
  for (const auto& c : cases) {
    // A null context selects the rewrite and a real one the kernel. The cast gives both list
    // elements the same pointer type, without which the list's type could not be deduced.
    for (ExecutionCtx* context : {static_cast<ExecutionCtx*>(nullptr), &ctx}) {
      SCOPED_TRACE(std::string(c.name) + (context == nullptr ? " as a rewrite" : " as a kernel"));
      const std::optional<ArrayRef> result = c.apply(c.array, context);
      ASSERT_TRUE(result.has_value());
      EXPECT_TRUE(result->is<RunEnd>());
      // The result may still hold unevaluated work, so a forbidden value could fail only now;
      // checking that a result came back is not enough.
      const TarnelResult<ArrayRef> rows = execute_until_canonical(*result, ctx);
      ASSERT_TRUE(rows.ok()) << rows.error().to_string();
      EXPECT_EQ(rows_of(*rows), c.rows);
    }
  }
  // A value a row reads still fails.
  const std::optional<ArrayRef> read = *runend_cast(runs<uint8_t>({2, 3}, prim<int32_t>({5, 1000}), 0, 3), kU8, &ctx);
  // Row 2 reads 1000. The cast is still accepted at this point, and the error appears when the
  // rows are executed.
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(Canonical::execute(*read, ctx).ok());
}

// The window's values 5 and 9 are compared with 6 once each, giving true for two rows and false
// for three. The stored offset stays 3, so the result is still a window over its runs.
TEST(RunEndRules, FunctionsOverConstantsRunOncePerRun) {
  const ArrayRef array = windowed();
  const ArrayRef two = ConstantArray::make(Scalar::primitive<int32_t>(6, Nullability::NonNullable), array.len());
  const ArrayRef below = *binary_array(array, two, Operator::Lt);
  ASSERT_TRUE(below.is<RunEnd>());
  EXPECT_EQ(RunEndArray::from_array(below)->offset(), 3u);
  EXPECT_EQ(rows_of(decoded(below)), (Ints{1, 1, 0, 0, 0}));
  // A non-constant argument: left to the general path.
  const ArrayRef other = prim<int32_t>({1, 2, 3, 4, 5});
  // The other argument changes within a run, so one result per run could not stand for all of its
  // rows.
  EXPECT_FALSE(binary_array(array, other, Operator::Lt)->is<RunEnd>());
  EXPECT_EQ(rows_of(decoded(*binary_array(array, other, Operator::Lt))), (Ints{0, 0, 0, 0, 0}));
}

TEST(RunEndRules, FillNullKeepsTheRuns) {
  const ArrayRef array = runs<uint8_t>({2, 5, 6}, nullable<int32_t>({1, std::nullopt, 3}), 0, 6);
  const ArrayRef filled = *fill_null_array(array, Scalar::primitive<int32_t>(0, Nullability::NonNullable));
  ASSERT_TRUE(filled.is<RunEnd>());
  // With a non-null fill no null is left, and the type says so.
  EXPECT_FALSE(filled.dtype().is_nullable());
  EXPECT_EQ(rows_of(decoded(filled)), (Ints{1, 1, 0, 0, 0, 3}));
  // A window keeps its offset and length.
  const ArrayRef window = runs<uint8_t>({2, 5, 6}, nullable<int32_t>({1, std::nullopt, 3}), 1, 4);
  // Rows 1 to 4 are the last row of the first run and the three null rows, hence 1, 8, 8, 8. The
  // fill scalar may itself be of a nullable type.
  EXPECT_EQ(rows_of(decoded(*fill_null_array(window, Scalar::primitive<int32_t>(8, Nullability::Nullable)))),
            (Ints{1, 8, 8, 8}));
}

// Finds the kernel registered for the pair of this encoding and the function's id. A missing
// kernel stops the test, as a reference has no way to express absence.
const AggregateKernel& kernel_for(const AggregateFnRef& function) {
  const auto kernels = session().get_or_insert_default<AggregateFnSession>()->kernels.load_snapshot();
  const auto* handle = kernels.find(AggregateKernelKey{RunEnd::id(), function.id()});
  if (handle == nullptr) tarnel_stop("no run-end kernel");
  return *handle->kernel;
}

// Goes straight to the kernel, so no general path can supply the answer in its place. The kernel
// returns an optional inside a result and both are opened here: use this only for a function and
// array the kernel accepts.
Scalar aggregate(const AggregateFnRef& function, const ArrayRef& array) {
  ExecutionCtx ctx(session());
  return *tarnel_expect(kernel_for(function).aggregate(function, array, ctx), "aggregates");
}

AggregateFnRef min_max_fn() { return make_aggregate_fn<MinMaxAggregate>({true}); }
AggregateFnRef is_sorted_fn(bool strict) { return make_aggregate_fn<IsSortedAggregate>({strict}); }
AggregateFnRef is_constant_fn() { return make_aggregate_fn<IsConstantAggregate>(); }

// Over all stored runs the maximum would be 1000; inside the window the values are 5 and 9.
TEST(RunEndAggregates, LookOnlyAtTheWindow) {
  const ArrayRef array = windowed();
  const std::optional<MinMaxResult> extremes = MinMaxResult::from_scalar(aggregate(min_max_fn(), array));
  ASSERT_TRUE(extremes.has_value());
  EXPECT_EQ(extremes->min, Scalar::primitive<int32_t>(5, Nullability::NonNullable));
  EXPECT_EQ(extremes->max, Scalar::primitive<int32_t>(9, Nullability::NonNullable));
  // An empty run holds no row either.
  const ArrayRef empty_run = runs<uint8_t>({2, 2, 5}, prim<int32_t>({4, -50, 6}), 0, 5);
  EXPECT_EQ(MinMaxResult::from_scalar(aggregate(min_max_fn(), empty_run))->min,
            Scalar::primitive<int32_t>(4, Nullability::NonNullable));
  // Runs whose values are all null: the null partial.
  const ArrayRef nulls = runs<uint8_t>({2, 4}, nullable<int32_t>({std::nullopt, std::nullopt}), 0, 4);
  // With no valid value there is no minimum or maximum, which is a null scalar and not an error.
  EXPECT_TRUE(aggregate(min_max_fn(), nulls).is_null());
}

// Both kernels return a struct whose first field is the answer, which the two lambdas unpack.
TEST(RunEndAggregates, SortednessAndConstancy) {
  const auto sorted = [](const ArrayRef& array, bool strict) {
    return *aggregate(is_sorted_fn(strict), array).as_struct().field_by_idx(0)->as_bool().value();
  };
  const auto constant = [](const ArrayRef& array) {
    return *aggregate(is_constant_fn(), array).as_struct().field_by_idx(0)->as_bool().value();
  };
  EXPECT_TRUE(sorted(runs<uint8_t>({1, 2, 3, 4}, prim<int32_t>({1, 3, 3, 7}), 0, 4), false));
  // The run values 1 and 3 do increase, but the first run holds two rows, so 1 is repeated. Strict
  // order therefore depends on run lengths as well as on values.
  EXPECT_FALSE(sorted(runs<uint8_t>({2, 3}, prim<int32_t>({1, 3}), 0, 3), true));
  EXPECT_TRUE(sorted(runs<uint8_t>({1, 2, 3}, prim<int32_t>({1, 3, 7}), 0, 3), true));
  // The unsorted stored runs lie outside the window.
  EXPECT_TRUE(sorted(windowed(), false));
  // Neighbouring runs may hold equal values, so constancy cannot be judged by the number of runs.
  EXPECT_TRUE(constant(runs<uint8_t>({2, 4}, prim<int32_t>({6, 6}), 0, 4)));
  // The window drops 1000 and 7 and leaves two runs of 5.
  EXPECT_TRUE(constant(runs<uint8_t>({3, 5, 9, 12}, prim<int32_t>({1000, 5, 5, 7}), 3, 5)));
  EXPECT_FALSE(constant(windowed()));
}

TEST(RunEndAggregates, DeclineOtherFunctionsAndEncodings) {
  ExecutionCtx ctx(session());
  const AggregateKernel& min_max_kernel = kernel_for(min_max_fn());
  EXPECT_EQ(to_debug_string(min_max_kernel), "RunEndMinMaxKernel");
  // Declining is a successful result with an empty optional, so a caller can tell it from a
  // failure.
  EXPECT_FALSE(min_max_kernel.aggregate(is_constant_fn(), windowed(), ctx)->has_value());
  EXPECT_FALSE(min_max_kernel.aggregate(min_max_fn(), prim<int32_t>({1}), ctx)->has_value());
}

}  // namespace
}  // namespace tarnel::runend
