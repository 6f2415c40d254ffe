// Telling the temporal extension types apart by their kind.
#include <gtest/gtest.h>

#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/temporal_metadata.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/dtype/temporal/uuid.hpp"

namespace tarnel {
namespace {

using Kind = TemporalMetadata::Kind;

// Every temporal extension type is reduced to one record of kind, unit and zone, so a caller can
// switch on the kind. An extension type that is not temporal gives an empty optional and not an
// error.
TEST(TemporalMetadata, FromTheExtensionsKind) {
  const auto zone = std::make_shared<const std::string>("UTC");
  const DType ts = Timestamp::dtype(TimeUnit::Microseconds, zone, Nullability::Nullable);
  const std::optional<TemporalMetadata> of_ts = TemporalMetadata::from_ext_dtype(*ts.as_extension());
  ASSERT_TRUE(of_ts.has_value());
  EXPECT_EQ(of_ts->kind, Kind::Timestamp);
  EXPECT_EQ(of_ts->unit, TimeUnit::Microseconds);
  // Both sides are pointers, so this compares addresses: the metadata must share the string given
  // to the type, not hold a copy with the same text.
  EXPECT_EQ(of_ts->tz, zone);

  const DType date = Date::dtype(TimeUnit::Days, Nullability::NonNullable).value();
  const std::optional<TemporalMetadata> of_date = TemporalMetadata::from_ext_dtype(*date.as_extension());
  ASSERT_TRUE(of_date.has_value());
  EXPECT_EQ(of_date->kind, Kind::Date);
  EXPECT_EQ(of_date->unit, TimeUnit::Days);
  EXPECT_EQ(of_date->tz, nullptr);

  const DType time = Time::dtype(TimeUnit::Milliseconds, Nullability::NonNullable).value();
  EXPECT_EQ(TemporalMetadata::from_ext_dtype(*time.as_extension())->kind, Kind::Time);

  // UUID is an extension type too, so being one is not enough to get metadata.
  EXPECT_FALSE(TemporalMetadata::from_ext_dtype(*Uuid::dtype(Nullability::NonNullable).as_extension()).has_value());
}

}  // namespace
}  // namespace tarnel
