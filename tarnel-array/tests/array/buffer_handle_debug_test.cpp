// The debug form of a buffer handle, alone and inside the data records of
// the encodings that hold one.
#include <gtest/gtest.h>

#include "array/device_buffer_fake.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/buffer/handle_debug.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

// Renders buffer handles as debug text and compares the result in full. The same two bytes are
// shown from a host handle, from a fake device handle, and from host handles held by primitive,
// bool and decimal data. The host text is kept here once because four of the expected strings
// embed it.
constexpr const char* kTwoBytes = "Buffer<u8> { length: 2, alignment: Alignment(1), as_slice: [1, 2] }";

TEST(BufferHandleDebug, HostOrDeviceInsideBufferHandle) {
  const ByteBuffer two = ByteBuffer::copy_from({1, 2});
  struct Case {
    const char* name;
    std::string shown;
    std::string expected;
  };
  // The device case prints only the length, since its bytes are not on the host. In the bool case,
  // offset 3 plus length 9 ends at bit 12, inside the 16 bits of the buffer.
  const Case cases[] = {
      {"host", to_debug_string(BufferHandle(two)), std::string("BufferHandle(Host(") + kTwoBytes + "))"},
      {"device", to_debug_string(test::FakeDevice::handle(two)), "BufferHandle(Device(DeviceBuffer { len: 2 }))"},
      {"primitive data", to_debug_string(PrimitiveData{BufferHandle(two), PType::U8}),
       std::string("PrimitiveData { ptype: U8, buffer: BufferHandle(Host(") + kTwoBytes + ")) }"},
      {"bool data", to_debug_string(BoolData{BufferHandle(two), BitBufferMeta{3, 9}}),
       std::string("BoolData { bits: BufferHandle(Host(") + kTwoBytes + ")), meta: BitBufferMeta { offset: 3, len: 9 } }"},
      {"decimal data", to_debug_string(DecimalData{DecimalDType(2, 1), BufferHandle(two), DecimalType::I8}),
       std::string("DecimalData { decimal_dtype: DecimalDType { precision: 2, scale: 1 }, values: BufferHandle(Host(") +
           kTwoBytes + ")), values_type: I8 }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected) << c.name;
  // The pretty form indents four spaces per level and puts a comma after each nested item, even
  // the last.
  EXPECT_EQ(to_debug_string_pretty(test::FakeDevice::handle(two)),
            "BufferHandle(\n    Device(\n        DeviceBuffer {\n            len: 2,\n        },\n    ),\n)");
}

}  // namespace
}  // namespace tarnel
