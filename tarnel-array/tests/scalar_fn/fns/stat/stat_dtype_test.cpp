// The result type of a statistic read through "tarnel.stat".
#include <gtest/gtest.h>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/scalar_fn/fns/stat/stat_dtype.hpp"

namespace tarnel {
namespace {

TEST(StatReturnDType, ThePartialTypeMadeNullable) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  const AggregateFnRef null_count = make_aggregate_fn<NullCountAggregate>();
  const DType partial = null_count.partial_dtype(i32).value();
  // A precondition of the next check: if the partial type were nullable already, making it
  // nullable would change nothing and the comparison would prove nothing.
  ASSERT_FALSE(partial.is_nullable());
  EXPECT_EQ(stat_return_dtype(null_count, i32).value(), partial.as_nullable());
  // Already nullable: unchanged.
  const AggregateFnRef is_constant = make_aggregate_fn<IsConstantAggregate>();
  // The expected value is the partial type as it stands, with no as_nullable, so this holds only
  // while that type is nullable by itself.
  EXPECT_EQ(stat_return_dtype(is_constant, i32).value(), is_constant.partial_dtype(i32).value());
}

TEST(StatReturnDType, AnAggregateWithoutAPartialTypeForTheInput) {
  const AggregateFnRef is_constant = make_aggregate_fn<IsConstantAggregate>();
  const DType variant = DType::variant(Nullability::Nullable);
  // The expected text is built from the aggregate's and the type's own printed forms, so only the
  // sentence around them is fixed here.
  EXPECT_EQ(stat_return_dtype(is_constant, variant).error().to_string(),
            fmt::format("Other error: Aggregate function {} does not support input dtype {}", is_constant, variant));
}

}  // namespace
}  // namespace tarnel
