// Null arrays: every row null, no slots, rebuilt without metadata.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrays/null/null_plugin.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

TEST(NullArray, EveryRowIsNull) {
  ArrayRef a = NullArray::make(3);
  EXPECT_EQ(a.dtype(), DType::null());
  EXPECT_TRUE(a.is_canonical());
  EXPECT_EQ(a.validity()->kind(), Validity::Kind::AllInvalid);
  EXPECT_TRUE(a.scalar_at(2)->is_null());
  EXPECT_EQ(a.nchildren(), 0u);
  EXPECT_STOPS((void)a.vtable().slot_name(a, 0), "Other error: NullArray slot_name index 0 out of bounds");
}

TEST(NullArray, AppendsCountRows) {
  ExecutionCtx ctx(array_library_session());
  auto builder = builder_with_capacity(DType::null(), 0);
  ASSERT_TRUE(NullArray::make(2).append_to_builder(*builder, ctx).ok());
  ASSERT_TRUE(NullArray::make(3).append_to_builder(*builder, ctx).ok());
  EXPECT_EQ(builder->finish().len(), 5u);
}

TEST(NullArray, Rebuild) {
  ArrayChildrenVec none({});
  auto built = array_plugin<NullPlugin>().deserialize(DType::null(), 4, {}, {}, none, array_library_session());
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->len(), 4u);
  const uint8_t metadata[] = {0, 1};
  EXPECT_EQ(array_plugin<NullPlugin>().deserialize(DType::null(), 4, metadata, {}, none, array_library_session())
                .error()
                .to_string(),
            "Other error: NullArray expects empty metadata, got 2 bytes");
  EXPECT_EQ(array_plugin<NullPlugin>()
                .deserialize(DType::boolean(Nullability::Nullable), 4, {}, {}, none, array_library_session())
                .error()
                .to_string(),
            "Other error: NullArray dtype must be DType::Null");
}

}  // namespace
}  // namespace tarnel
