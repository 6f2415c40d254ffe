// An array node's metadata through the session's plug-in for its encoding.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/serde/serialize.hpp"

namespace tarnel {
namespace {

// The two cases worth telling apart are an encoding that has a plug-in but no metadata, which
// succeeds with zero bytes, and an encoding without a plug-in, which fails. That is why success is
// asserted before the bytes are looked at.
TEST(SerializeArrayMetadata, UsesTheDefaultEncodingsOfASessionWithoutArrayPart) {
  const TarnelSession session = TarnelSession::empty();
  const ArrayRef plain = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::non_nullable()).into_array();
  const TarnelResult<std::vector<uint8_t>> bytes = serialize_array_metadata(session, plain);
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  EXPECT_TRUE(bytes->empty());
}

TEST(SerializeArrayMetadata, AnUnregisteredEncodingIsAnError) {
  // The patched encoding is experimental and not among the default plug-ins.
  const ArrayRef inner = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::non_nullable()).into_array();
  const ArrayRef lanes = PrimitiveArray::from_values<uint32_t>({0, 0}, Validity::non_nullable()).into_array();
  const ArrayRef at = PrimitiveArray::from_values<uint16_t>({}, Validity::non_nullable()).into_array();
  // The array is built without patches: the index array is empty and the patch values are the
  // empty slice 0..0 of inner, so both have length 0.
  const ArrayRef patched = *PatchedArray::try_new(inner, 1, 0, lanes, at, inner.slice(0, 0).value());
  EXPECT_EQ(serialize_array_metadata(TarnelSession::empty(), patched).error().to_string(),
            "Other error: Array tarnel.patched is not registered for serializations");
}

}  // namespace
}  // namespace tarnel
