// Buffer walks over whole array trees.
#include <gtest/gtest.h>

#include "array/device_buffer_fake.hpp"
#include "tarnel/array/array/buffer_walk.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"

namespace tarnel {
namespace {

// Checks buffer count, byte count and host residency over a node together with its children. Each
// expected total is the node's own share plus what its validity child adds.
TEST(ArrayBuffers, WalksTheWholeTree) {
  const ArrayRef validity = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  const ArrayRef values =
      PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::from_array(validity)).into_array();
  // One buffer of values on the node itself and one of validity bits on its child make two.
  EXPECT_EQ(values.nbuffers_recursive(), 2u);
  // Three int32_t values take 3 * 4 = 12 bytes. The child is asked for its own size, so the test
  // does not depend on how the bits are packed.
  EXPECT_EQ(values.nbytes(), 12u + validity.nbytes());
  EXPECT_TRUE(values.is_host());

  // Five rows but no fields and no validity array, so the walk finds nothing. Both totals are zero
  // whatever the length, and is_host() holds because no buffer lies elsewhere.
  const ArrayRef empty_struct = StructArray::new_unchecked_with_fields({}, StructFields::empty(), 5,
                                                                       Validity::non_nullable());
  EXPECT_EQ(empty_struct.nbuffers_recursive(), 0u);
  EXPECT_EQ(empty_struct.nbytes(), 0u);
  EXPECT_TRUE(empty_struct.is_host());

  const ArrayRef on_device = PrimitiveArray::new_from_buffer_handle(
                                 test::FakeDevice::handle(ByteBuffer::copy_from({1, 2, 3})), PType::U8,
                                 Validity::from_array(validity))
                                 .into_array();
  // The validity child is still on the host, so one device buffer in the tree is enough to make
  // the answer false.
  EXPECT_FALSE(on_device.is_host());
  EXPECT_EQ(on_device.nbytes(), 3u + validity.nbytes());  // device bytes are copied to be counted
}

// A node's buffers, then its first child's whole subtree, then the next child's.
TEST(ArrayBuffers, SerializationOrderIsPreOrder) {
  const ArrayRef first_validity = BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array();
  const ArrayRef first = PrimitiveArray::from_values<uint8_t>({1, 2}, Validity::from_array(first_validity)).into_array();
  const ArrayRef second = PrimitiveArray::from_values<uint8_t>({3, 4}, Validity::non_nullable()).into_array();
  const ArrayRef tree = StructArray::new_unchecked_with_fields(
      {first, second},
      StructFields::from_dtypes(FieldNames({FieldName("a"), FieldName("b")}), {first.dtype(), second.dtype()}), 2,
      Validity::non_nullable());
  // The struct adds no buffer of its own here: a gives two and b gives one. First bytes 1 and 3
  // tell the two value buffers apart.
  const std::vector<ByteBuffer> buffers = array_buffer_walk(tree);
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(buffers[0].as_slice()[0], 1);  // a's values
  EXPECT_EQ(buffers[1].len(), first_validity.nbytes());  // a's validity bits
  EXPECT_EQ(buffers[2].as_slice()[0], 3);  // b's values
}

}  // namespace
}  // namespace tarnel
