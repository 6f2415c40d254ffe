// Hashing and equality of buffers under a precision, of encoding data, and of
// whole arrays.
#include <gtest/gtest.h>

#include "array/device_buffer_fake.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/buffer/handle_eq.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {
namespace {

using test::FakeDevice;

uint64_t hash_of(const BufferHandle& b, EqPrecision p) {
  Hasher h;
  hash_buffer(b, h, p);
  return h.finish();
}

uint64_t hash_of(const ArrayRef& a, EqPrecision p) {
  Hasher h;
  a.array_hash(h, p);
  return h.finish();
}

ByteBuffer bytes(std::initializer_list<uint8_t> values) { return ByteBuffer::copy_from(values); }

TEST(BufferEq, HostBuffersByPlaceOrByContent) {
  const BufferHandle a(bytes({1, 2, 3}));
  const BufferHandle shared = a;
  const BufferHandle copy(bytes({1, 2, 3}));
  const BufferHandle other(bytes({1, 2, 4}));
  const BufferHandle prefix = BufferHandle(a).slice(0, 2);

  EXPECT_TRUE(buffer_eq(a, shared, EqPrecision::Identity));
  EXPECT_TRUE(buffer_eq(a, shared, EqPrecision::Value));
  EXPECT_FALSE(buffer_eq(a, copy, EqPrecision::Identity));
  EXPECT_TRUE(buffer_eq(a, copy, EqPrecision::Value));
  EXPECT_FALSE(buffer_eq(a, other, EqPrecision::Value));
  // Same first byte, other length.
  EXPECT_FALSE(buffer_eq(a, prefix, EqPrecision::Identity));

  EXPECT_EQ(hash_of(a, EqPrecision::Value), hash_of(copy, EqPrecision::Value));
  EXPECT_EQ(hash_of(a, EqPrecision::Identity), hash_of(shared, EqPrecision::Identity));
  EXPECT_NE(hash_of(a, EqPrecision::Identity), hash_of(copy, EqPrecision::Identity));
  EXPECT_NE(hash_of(a, EqPrecision::Value), hash_of(other, EqPrecision::Value));
}

// Lists: equal counts and each pair equal; the hash follows the buffers in order.
TEST(BufferEq, ListsOfHostBuffers) {
  const ByteBuffer a = bytes({1, 2});
  const ByteBuffer b = bytes({3});
  const std::vector<ByteBuffer> list{a, b};
  const struct {
    const char* name;
    std::vector<ByteBuffer> other;
    bool identity_eq;
    bool value_eq;
  } cases[] = {
      {"the same buffers", {a, b}, true, true},
      {"copies", {bytes({1, 2}), bytes({3})}, false, true},
      {"another order", {b, a}, false, false},
      {"one fewer", {a}, false, false},
      {"none", {}, false, false},
      {"another byte", {a, bytes({4})}, false, false},
  };
  const auto hash_list = [](const std::vector<ByteBuffer>& buffers, EqPrecision p) {
    Hasher h;
    hash_buffers(buffers, h, p);
    return h.finish();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buffers_eq(list, c.other, EqPrecision::Identity), c.identity_eq);
    EXPECT_EQ(buffers_eq(list, c.other, EqPrecision::Value), c.value_eq);
    if (c.value_eq) {
      EXPECT_EQ(hash_list(list, EqPrecision::Value), hash_list(c.other, EqPrecision::Value));
    }
    if (c.identity_eq) {
      EXPECT_EQ(hash_list(list, EqPrecision::Identity), hash_list(c.other, EqPrecision::Identity));
    }
  }
  EXPECT_NE(hash_list(list, EqPrecision::Value), hash_list({b, a}, EqPrecision::Value));
}

TEST(BufferEq, DeviceBuffers) {
  const BufferHandle host(bytes({1, 2, 3}));
  const BufferHandle device = FakeDevice::handle(bytes({1, 2, 3}));
  const BufferHandle same_allocation = device;
  const BufferHandle twin = FakeDevice::handle(bytes({1, 2, 3}));

  for (EqPrecision p : {EqPrecision::Identity, EqPrecision::Value}) {
    EXPECT_FALSE(buffer_eq(host, device, p));
    EXPECT_FALSE(buffer_eq(device, host, p));
    EXPECT_TRUE(buffer_eq(device, same_allocation, p));
  }
  EXPECT_FALSE(buffer_eq(device, twin, EqPrecision::Identity));
  EXPECT_TRUE(buffer_eq(device, twin, EqPrecision::Value));
  EXPECT_EQ(hash_of(device, EqPrecision::Value), hash_of(twin, EqPrecision::Value));
  // A device that cannot be read compares by identity only.
  const BufferHandle unreadable = FakeDevice::handle(bytes({1, 2, 3}), true);
  EXPECT_FALSE(buffer_eq(device, unreadable, EqPrecision::Value));
  EXPECT_EQ(hash_of(unreadable, EqPrecision::Value), hash_of(unreadable, EqPrecision::Value));
}

ArrayRef ints(std::initializer_list<int32_t> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<int32_t>(values, std::move(validity)).into_array();
}

TEST(ArrayEq, WholeArraysCompareRecordDataAndSlots) {
  const ArrayRef a = ints({1, 2});
  EXPECT_TRUE(a.array_eq(a, EqPrecision::Identity));
  EXPECT_TRUE(a.array_eq(ints({1, 2}), EqPrecision::Value));
  EXPECT_FALSE(a.array_eq(ints({1, 2}), EqPrecision::Identity));
  EXPECT_FALSE(a.array_eq(ints({1, 3}), EqPrecision::Value));
  EXPECT_EQ(hash_of(a, EqPrecision::Value), hash_of(ints({1, 2}), EqPrecision::Value));

  // The same bytes as u32: the encoding data agrees, the logical type does not.
  const ArrayRef u32s = PrimitiveArray::from_values<uint32_t>({1, 2}, Validity::non_nullable()).into_array();
  EXPECT_FALSE(a.array_eq(u32s, EqPrecision::Value));

  // Slots take part, recursively.
  auto with_validity = [](std::initializer_list<bool> valid) {
    return ints({1, 2}, Validity::from_array(BoolArray::from_bools(valid, Validity::non_nullable()).into_array()));
  };
  EXPECT_TRUE(with_validity({true, false}).array_eq(with_validity({true, false}), EqPrecision::Value));
  EXPECT_FALSE(with_validity({true, false}).array_eq(with_validity({true, true}), EqPrecision::Value));
  EXPECT_NE(hash_of(with_validity({true, false}), EqPrecision::Value),
            hash_of(with_validity({true, true}), EqPrecision::Value));
}

}  // namespace
}  // namespace tarnel
