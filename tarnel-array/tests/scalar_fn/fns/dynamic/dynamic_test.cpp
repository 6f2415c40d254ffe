// Comparisons with a changing value, and the tracking of its changes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "../binary/binary_test_util.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::Bools;
using test::bools_of;

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32Nullable = DType::primitive(PType::I32, Nullability::Nullable);

// A value source the test sets; counts its calls.
struct Source {
  std::mutex mutex;
  std::optional<ScalarValue> value;
  std::atomic<int> calls{0};

  void set(std::optional<int32_t> v) {
    std::lock_guard<std::mutex> lock(mutex);
    value = v ? std::optional<ScalarValue>(ScalarValue::primitive(PValue(*v))) : std::nullopt;
  }
  std::shared_ptr<const Rhs> rhs(const DType& dtype) {
    return std::make_shared<const Rhs>(Rhs{dtype, [this] {
                                             ++calls;
                                             std::lock_guard<std::mutex> lock(mutex);
                                             return value;
                                           }});
  }
};

DynamicComparisonExpr comparison(CompareOperator op, std::shared_ptr<const Rhs> rhs, bool default_value) {
  return DynamicComparisonExpr{op, std::move(rhs), default_value};
}

TarnelResult<ArrayRef> run(const Expression& expr, ArrayRef lhs) {
  ExecutionCtx ctx(array_library_session());
  const uint64_t rows = lhs.len();
  return expr.scalar_fn().execute(ExecutionArgs({std::move(lhs)}, rows), ctx);
}

TEST(Dynamic, WithoutAValueEveryRowIsTheDefault) {
  Source source;
  const Expression lt = dynamic_expr(comparison(CompareOperator::Lt, source.rhs(kI32), true), root());
  const ArrayRef result = run(lt, test::column<int32_t>({5, std::nullopt})).value();
  ASSERT_TRUE(result.is<Constant>());
  EXPECT_EQ(result.dtype(), DType::boolean(Nullability::Nullable));
  EXPECT_EQ(bools_of(result), (Bools{true, true}));
  EXPECT_EQ(lt.to_string(), "$ < dynamic(scalar=<none>)");
}

TEST(Dynamic, EachExecutionComparesWithTheValueOfTheMoment) {
  Source source;
  const Expression lt = dynamic_expr(comparison(CompareOperator::Lt, source.rhs(kI32), true), root());
  const ArrayRef lhs = test::column<int32_t>({5, 12});
  source.set(10);
  source.calls = 0;
  EXPECT_EQ(bools_of(run(lt, lhs).value()), (Bools{true, false}));
  EXPECT_EQ(source.calls.load(), 1);
  EXPECT_EQ(lt.to_string(), "$ < dynamic(scalar=10i32)");
  std::string options;
  lt.scalar_fn().fmt_options(options);
  EXPECT_EQ(options, "< 10i32");
  source.set(4);
  EXPECT_EQ(bools_of(run(lt, lhs).value()), (Bools{false, false}));
}

TEST(Dynamic, TypesMustAgreeUpToNullability) {
  Source source;
  const Expression nullable_rhs = dynamic_expr(comparison(CompareOperator::Eq, source.rhs(kI32Nullable), false), root());
  EXPECT_EQ(nullable_rhs.return_dtype(kI32).value(), DType::boolean(Nullability::Nullable));
  const Expression plain = dynamic_expr(comparison(CompareOperator::Eq, source.rhs(kI32), false), root());
  EXPECT_EQ(plain.return_dtype(kI32).value(), DType::boolean(Nullability::NonNullable));
  const Expression wide = dynamic_expr(
      comparison(CompareOperator::Eq, source.rhs(DType::primitive(PType::I64, Nullability::NonNullable)), false),
      root());
  EXPECT_EQ(wide.return_dtype(kI32).error().to_string(),
            "Other error: Incompatible dtypes for dynamic comparison: expected i64 (ignore nullability) but got i32");
}

TEST(Dynamic, OptionsAreEqualOnlyWithTheSameRhsObject) {
  Source source;
  const std::shared_ptr<const Rhs> shared = source.rhs(kI32);
  const ScalarFnRef a = make_scalar_fn<DynamicFn>(comparison(CompareOperator::Gt, shared, false));
  const ScalarFnRef b = make_scalar_fn<DynamicFn>(comparison(CompareOperator::Gt, shared, false));
  EXPECT_EQ(a, b);
  Hasher ha, hb;
  a.hash(ha);
  b.hash(hb);
  EXPECT_EQ(ha.finish(), hb.finish());
  EXPECT_NE(a, make_scalar_fn<DynamicFn>(comparison(CompareOperator::Gt, source.rhs(kI32), false)));
  EXPECT_NE(a, make_scalar_fn<DynamicFn>(comparison(CompareOperator::Gt, shared, true)));
  EXPECT_NE(a, make_scalar_fn<DynamicFn>(comparison(CompareOperator::Gte, shared, false)));
  EXPECT_FALSE(a.serialize().value().has_value());
  EXPECT_EQ(dynamic_opts(dynamic_expr(comparison(CompareOperator::Gt, shared, false), root())).rhs, shared);
}

TEST(DynamicExprUpdates, NoneWithoutDynamicComparisons) {
  EXPECT_EQ(DynamicExprUpdates::new_(gt_expr(root(), lit(Scalar::from_i32(1)))), nullptr);
}

TEST(DynamicExprUpdates, VersionGrowsByOnePerCallThatSeesAChange) {
  Source first, second;
  const std::shared_ptr<const Rhs> shared = first.rhs(kI32);
  // Pre-order: the shared rhs twice, then the second source.
  const Expression predicate =
      and_expr(dynamic_expr(comparison(CompareOperator::Lt, shared, true), root()),
               or_expr(dynamic_expr(comparison(CompareOperator::Gt, shared, true), root()),
                       dynamic_expr(comparison(CompareOperator::Gt, second.rhs(kI32Nullable), true), root())));
  const std::shared_ptr<DynamicExprUpdates> updates = DynamicExprUpdates::new_(predicate);
  ASSERT_NE(updates, nullptr);
  ASSERT_EQ(updates->exprs().size(), 3u);
  EXPECT_EQ(updates->exprs()[0].rhs, shared);
  EXPECT_EQ(updates->exprs()[1].rhs, shared);
  EXPECT_EQ(updates->exprs()[1].op, CompareOperator::Gt);

  EXPECT_EQ(updates->version(), 0u);
  EXPECT_EQ(updates->version(), 0u);
  first.set(1);  // absent to present, in two entries at once
  second.set(1);
  EXPECT_EQ(updates->version(), 1u);
  EXPECT_EQ(updates->version(), 1u);
  second.set(2);
  EXPECT_EQ(updates->version(), 2u);
  first.set(std::nullopt);  // present to absent
  EXPECT_EQ(updates->version(), 3u);
  second.set(5);  // a change undone before the next call is no change
  second.set(2);
  EXPECT_EQ(updates->version(), 3u);
}

TEST(DynamicExprUpdates, ComparisonsBelowAComparisonAreCollectedToo) {
  Source outer, inner;
  // The walk goes on into a dynamic comparison's own children.
  const Expression predicate = not_expr(dynamic_expr(comparison(CompareOperator::Eq, outer.rhs(kI32), false),
                                                     dynamic_expr(comparison(CompareOperator::Lte, inner.rhs(kI32), true),
                                                                  root())));
  const std::shared_ptr<DynamicExprUpdates> updates = DynamicExprUpdates::new_(predicate);
  ASSERT_NE(updates, nullptr);
  ASSERT_EQ(updates->exprs().size(), 2u);
  EXPECT_EQ(updates->exprs()[0].op, CompareOperator::Eq);
  EXPECT_EQ(updates->exprs()[1].op, CompareOperator::Lte);
  EXPECT_TRUE(updates->exprs()[1].default_value);
  inner.set(4);
  EXPECT_EQ(updates->version(), 1u);
}

TEST(DynamicExprUpdates, ValueSourcesRunOutsideTheLock) {
  // A source that asks for the version itself would deadlock if the tracker
  // held its lock while calling sources.
  Source source;
  source.set(1);
  std::shared_ptr<DynamicExprUpdates> updates;
  std::atomic<bool> reentered{false};
  uint64_t inner_version = 99;
  auto rhs = std::make_shared<const Rhs>(Rhs{kI32, [&]() -> std::optional<ScalarValue> {
                                               if (updates && !reentered.exchange(true)) inner_version = updates->version();
                                               return ScalarValue::primitive(PValue(int32_t{1}));
                                             }});
  updates = DynamicExprUpdates::new_(dynamic_expr(comparison(CompareOperator::Eq, rhs, false), root()));
  EXPECT_EQ(updates->version(), 0u);
  EXPECT_EQ(inner_version, 0u);
}

TEST(DynamicDeathTest, AValueInvalidForTheRhsTypeIsAProgrammingError) {
  const auto rhs = std::make_shared<const Rhs>(
      Rhs{kI32, [] { return std::optional<ScalarValue>(ScalarValue::utf8(BufferString::try_from_slice(std::string_view("x")).value())); }});
  const Expression eq = dynamic_expr(comparison(CompareOperator::Eq, rhs, false), root());
  EXPECT_STOPS((void)run(eq, test::column<int32_t>({1})), "`Rhs` was invalid");
  EXPECT_STOPS((void)eq.to_string(), "`DynamicComparisonExpr` was invalid");
  EXPECT_STOPS((void)DynamicExprUpdates::new_(eq), "`DynamicExprUpdates` was invalid");
}

}  // namespace
}  // namespace tarnel
