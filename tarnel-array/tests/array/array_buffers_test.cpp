// Buffer walks over whole array trees.
#include <gtest/gtest.h>

#include "array/device_buffer_fake.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"

namespace tarnel {
namespace {

TEST(ArrayBuffers, WalksTheWholeTree) {
  const ArrayRef validity = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  const ArrayRef values =
      PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::from_array(validity)).into_array();
  EXPECT_EQ(values.nbuffers_recursive(), 2u);
  EXPECT_EQ(values.nbytes(), 12u + validity.nbytes());
  EXPECT_TRUE(values.is_host());

  const ArrayRef empty_struct = StructArray::new_unchecked_with_fields({}, StructFields::empty(), 5,
                                                                       Validity::non_nullable());
  EXPECT_EQ(empty_struct.nbuffers_recursive(), 0u);
  EXPECT_EQ(empty_struct.nbytes(), 0u);
  EXPECT_TRUE(empty_struct.is_host());

  const ArrayRef on_device = PrimitiveArray::new_from_buffer_handle(
                                 test::FakeDevice::handle(ByteBuffer::copy_from({1, 2, 3})), PType::U8,
                                 Validity::from_array(validity))
                                 .into_array();
  EXPECT_FALSE(on_device.is_host());
  EXPECT_EQ(on_device.nbytes(), 3u + validity.nbytes());  // device bytes are copied to be counted
}

}  // namespace
}  // namespace tarnel
