// Only extension arrays of the temporal types are temporal arrays.
#include <gtest/gtest.h>

#include "../../aggregate_fn/test_arrays.hpp"
#include "tarnel/array/arrays/extension/extension_temporal.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/dtype/temporal/uuid.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

ArrayRef over(const DType& dtype, ArrayRef storage) { return ExtensionArray::make(dtype.as_extension(), std::move(storage)); }

TEST(TemporalArrayTest, AcceptsTimestampsDatesAndTimes) {
  const ArrayRef i64s = test::prim<int64_t>({1, 2});
  const ArrayRef i32s = test::prim<int32_t>({1, 2});
  const ArrayRef accepted[] = {
      over(Timestamp::dtype(TimeUnit::Microseconds, nullptr, Nullability::NonNullable), i64s),
      over(*Date::dtype(TimeUnit::Days, Nullability::NonNullable), i32s),
      over(*Time::dtype(TimeUnit::Milliseconds, Nullability::NonNullable), i32s),
  };
  const TimeUnit units[] = {TimeUnit::Microseconds, TimeUnit::Days, TimeUnit::Milliseconds};
  for (size_t i = 0; i < std::size(accepted); ++i) {
    const ArrayRef& array = accepted[i];
    TarnelResult<TemporalArray> temporal = TemporalArray::try_from_array(array);
    ASSERT_TRUE(temporal.ok()) << temporal.error().to_string();
    EXPECT_TRUE(temporal->array().ptr_eq(array));
    EXPECT_EQ(ExtensionArray::from_array(array)->temporal_metadata().unit, units[i]);
  }
}

TEST(TemporalArrayTest, RefusesOtherArrays) {
  EXPECT_EQ(TemporalArray::try_from_array(test::prim<int64_t>({1})).error().to_string(),
            "Other error: array must be an ExtensionArray");
  const DType uuid = Uuid::dtype(Nullability::NonNullable);
  const ArrayRef bytes = test::prim<uint8_t>(std::vector<uint8_t>(16, 7));
  const ArrayRef storage =
      tarnel_expect(FixedSizeListArray::try_new(bytes, Uuid::kSize, Validity::non_nullable(), 1), "storage");
  EXPECT_EQ(TemporalArray::try_from_array(over(uuid, storage)).error().to_string(),
            fmt::format("Other error: array extension dtype {} is not a temporal type", uuid));
  // The temporal view of such an extension array is a broken invariant.
  EXPECT_STOPS((void)ExtensionArray::from_array(over(uuid, storage))->temporal_metadata(),
               "Assertion failed error: Failed to downcast ExtDTypeRef");
}

}  // namespace
}  // namespace tarnel
