// The built-in extension kinds in a fresh session: the logical-type registry
// rebuilds them from stored parts, and the Arrow session exports them.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tarnel/array/arrow/dtype_to_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/dtype/temporal/uuid.hpp"
#include "tarnel/session/session.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

using arrow::DataType;
using arrow::Field;
using U = TimeUnit;

TEST(BuiltinExtTypes, FreshDTypeSessionHoldsTheFourKinds) {
  const DTypeSession session;
  for (Id id : {Date::id(), Time::id(), Timestamp::id(), Uuid::id()}) {
    const std::optional<ExtDTypePluginRef> plugin = session.registry.find(id);
    // Stops the test if the kind is absent, since the next line dereferences the optional.
    ASSERT_TRUE(plugin) << id.as_str();
    EXPECT_EQ(plugin->id(), id);
  }
  EXPECT_EQ(to_debug_string(*session.registry.find(Timestamp::id())), "Timestamp");
}

TEST(BuiltinExtTypes, ResolvedThroughTheSession) {
  const TarnelSession session = TarnelSession::empty();
  // The layout is a unit code, a two-byte length with the low byte first, then the zone text: 1 is
  // microseconds, and 3, 0 announces the three bytes of "UTC".
  const std::vector<uint8_t> metadata{1, 3, 0, 'U', 'T', 'C'};
  // The session starts empty, yet the built-in kind is found without any registration by the
  // caller. The answer has two layers, a result for failures and an optional inside it, so both
  // are checked before the double dereference.
  TarnelResult<std::optional<ExtDTypeRef>> r =
      resolve_ext_dtype(Timestamp::id(), metadata, DType::primitive(PType::I64, Y), session);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(DType::extension(**r), Timestamp::dtype(U::Microseconds, std::make_shared<const std::string>("UTC"), Y));
  // A registered kind's error is returned, not turned into a foreign type.
  r = resolve_ext_dtype(Date::id(), std::vector<uint8_t>{}, DType::primitive(PType::I32, N), session);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Other error: Date metadata must not be empty");
}

TEST(BuiltinExtTypes, ArrowFields) {
  const ArrowSession session;
  struct Case {
    DType dtype;
    std::string expected;  // the field's debug form or the error
  };
  // Builds the expected text from a real Arrow field, so a row does not depend on the debug
  // format. The name "c" must match the one passed to to_arrow below.
  const auto field = [](DataType t, bool nullable, arrow::Metadata m = {}) {
    return to_debug_string(Field("c", std::move(t), nullable, std::move(m)));
  };
  // Days fit date32 and milliseconds go to date64; times of day take the 32-bit type for seconds
  // and milliseconds and the 64-bit type for finer units. A timestamp in days can be built but has
  // no Arrow unit, so it fails on export. The UUID version does not appear in the exported
  // metadata.
  const Case cases[] = {
      {*Date::dtype(U::Days, Y), field(DataType::date32(), true)},
      {*Date::dtype(U::Milliseconds, N), field(DataType::date64(), false)},
      {*Time::dtype(U::Seconds, N), field(DataType::time32(arrow::TimeUnit::Second), false)},
      {*Time::dtype(U::Milliseconds, N), field(DataType::time32(arrow::TimeUnit::Millisecond), false)},
      {*Time::dtype(U::Microseconds, N), field(DataType::time64(arrow::TimeUnit::Microsecond), false)},
      {*Time::dtype(U::Nanoseconds, Y), field(DataType::time64(arrow::TimeUnit::Nanosecond), true)},
      {Timestamp::dtype(U::Microseconds, std::make_shared<const std::string>("UTC"), Y),
       field(DataType::timestamp(arrow::TimeUnit::Microsecond, "UTC"), true)},
      {Timestamp::dtype(U::Seconds, nullptr, N), field(DataType::timestamp(arrow::TimeUnit::Second), false)},
      {Timestamp::dtype(U::Days, nullptr, N), "Other error: Cannot convert days to Arrow TimeUnit"},
      {Uuid::dtype(Y, UuidVersion::Random),
       field(DataType::fixed_size_binary(16), true, arrow::Metadata{{"ARROW:extension:name", "arrow.uuid"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dtype.to_string());
    TarnelResult<Field> r = to_arrow(session, "c", c.dtype);
    EXPECT_EQ(r.ok() ? to_debug_string(*r) : r.error().to_string(), c.expected);
  }
  // A bare data type exists for the kinds that leave as plain Arrow types only.
  EXPECT_EQ(*to_arrow_data_type(session, *Date::dtype(U::Days, N)), DataType::date32());
  // A UUID is told apart from other 16-byte binaries by the metadata on its field, which a bare
  // data type has no room for, so this call fails instead of losing the kind.
  EXPECT_FALSE(to_arrow_data_type(session, Uuid::dtype(N)).ok());
  // The lookup must succeed before it is dereferenced. The count of one on the next line guards
  // against the built-in exporter being registered twice in a fresh session.
  ASSERT_TRUE(session.exporters_for(Id("arrow.uuid")));
  EXPECT_EQ(session.exporters_for(Id("arrow.uuid"))->size(), 1u);
}

}  // namespace
}  // namespace tarnel
