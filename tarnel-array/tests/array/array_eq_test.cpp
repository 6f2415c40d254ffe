// Hashing and equality of buffers under a precision, of encoding data, and of
// whole arrays.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>

#include "array/device_buffer_fake.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/array/buffer/handle_eq.hpp"
#include "tarnel/utils/hasher.hpp"

namespace tarnel {
namespace {

using test::FakeDevice;

// Starts a new Hasher for each call, so two results differ only through what the buffer feeds
// under the chosen precision.
uint64_t hash_of(const BufferHandle& b, EqPrecision p) {
  Hasher h;
  hash_buffer(b, h, p);
  return h.finish();
}

// Same for a whole array, where the dtype and the slots take part besides the encoding's data.
uint64_t hash_of(const ArrayRef& a, EqPrecision p) {
  Hasher h;
  a.array_hash(h, p);
  return h.finish();
}

ByteBuffer bytes(std::initializer_list<uint8_t> values) { return ByteBuffer::copy_from(values); }

// Identity asks whether two handles view the same memory, Value whether the bytes agree. Handles
// of one buffer pass both, while a copy passes only the second.
TEST(BufferEq, HostBuffersByPlaceOrByContent) {
  const BufferHandle a(bytes({1, 2, 3}));
  const BufferHandle shared = a;
  const BufferHandle copy(bytes({1, 2, 3}));
  const BufferHandle other(bytes({1, 2, 4}));
  // Slices a copy of the handle, so a keeps its three bytes. The prefix starts at the same address
  // with length 2, which shows that the address alone does not decide identity.
  const BufferHandle prefix = BufferHandle(a).slice(0, 2);

  EXPECT_TRUE(buffer_eq(a, shared, EqPrecision::Identity));
  EXPECT_TRUE(buffer_eq(a, shared, EqPrecision::Value));
  EXPECT_FALSE(buffer_eq(a, copy, EqPrecision::Identity));
  EXPECT_TRUE(buffer_eq(a, copy, EqPrecision::Value));
  EXPECT_FALSE(buffer_eq(a, other, EqPrecision::Value));
  // Same first byte, other length.
  EXPECT_FALSE(buffer_eq(a, prefix, EqPrecision::Identity));

  // What is equal under a precision must hash equally under that same precision, or lookups by
  // hash would miss equal entries.
  EXPECT_EQ(hash_of(a, EqPrecision::Value), hash_of(copy, EqPrecision::Value));
  EXPECT_EQ(hash_of(a, EqPrecision::Identity), hash_of(shared, EqPrecision::Identity));
  // Equal bytes at different addresses: an identity hash follows the place, not the content, so
  // the copy must not be taken for the original.
  EXPECT_NE(hash_of(a, EqPrecision::Identity), hash_of(copy, EqPrecision::Identity));
  EXPECT_NE(hash_of(a, EqPrecision::Value), hash_of(other, EqPrecision::Value));
}

// Lists: equal counts and each pair equal; the hash follows the buffers in order.
TEST(BufferEq, ListsOfHostBuffers) {
  const ByteBuffer a = bytes({1, 2});
  const ByteBuffer b = bytes({3});
  const std::vector<ByteBuffer> list{a, b};
  // A match by identity implies a match by value, but not the reverse, as the row with the copies
  // shows.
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
    // Only equality obliges the hashes to agree. Unequal lists may collide in principle, so the
    // loop asserts nothing about them.
    if (c.value_eq) {
      EXPECT_EQ(hash_list(list, EqPrecision::Value), hash_list(c.other, EqPrecision::Value));
    }
    if (c.identity_eq) {
      EXPECT_EQ(hash_list(list, EqPrecision::Identity), hash_list(c.other, EqPrecision::Identity));
    }
  }
  // The same two buffers in reverse, so the hash has to depend on their order and not just on the
  // set of bytes.
  EXPECT_NE(hash_list(list, EqPrecision::Value), hash_list({b, a}, EqPrecision::Value));
}

TEST(BufferEq, DeviceBuffers) {
  const BufferHandle host(bytes({1, 2, 3}));
  const BufferHandle device = FakeDevice::handle(bytes({1, 2, 3}));
  const BufferHandle same_allocation = device;
  // A second call to handle() makes an allocation of its own with the same bytes, whereas
  // same_allocation is another handle to the first.
  const BufferHandle twin = FakeDevice::handle(bytes({1, 2, 3}));

  for (EqPrecision p : {EqPrecision::Identity, EqPrecision::Value}) {
    // Host and device buffers are unequal under both precisions even though their bytes match.
    // Both argument orders are tried because either side may be the one that decides.
    EXPECT_FALSE(buffer_eq(host, device, p));
    EXPECT_FALSE(buffer_eq(device, host, p));
    EXPECT_TRUE(buffer_eq(device, same_allocation, p));
  }
  EXPECT_FALSE(buffer_eq(device, twin, EqPrecision::Identity));
  EXPECT_TRUE(buffer_eq(device, twin, EqPrecision::Value));
  EXPECT_EQ(hash_of(device, EqPrecision::Value), hash_of(twin, EqPrecision::Value));
  // The device compares and hashes its own bytes: nothing is copied to the
  // host, so a device whose copies fail still compares by content.
  const BufferHandle unreadable = FakeDevice::handle(bytes({1, 2, 3}), true);
  // The second argument makes copies to the host fail, so any comparison that tried to read the
  // bytes back would show up here.
  const BufferHandle unreadable_twin = FakeDevice::handle(bytes({1, 2, 3}), true);
  EXPECT_TRUE(buffer_eq(unreadable, unreadable_twin, EqPrecision::Value));
  EXPECT_EQ(hash_of(unreadable, EqPrecision::Value), hash_of(unreadable_twin, EqPrecision::Value));
  // One byte differs, which proves that the device really compares content and does not simply
  // accept any two of its buffers.
  EXPECT_FALSE(buffer_eq(unreadable, FakeDevice::handle(bytes({1, 2, 4}), true), EqPrecision::Value));
  EXPECT_FALSE(buffer_eq(unreadable, unreadable_twin, EqPrecision::Identity));
}

ArrayRef ints(std::initializer_list<int32_t> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<int32_t>(values, std::move(validity)).into_array();
}

// Equality of whole arrays joins three parts: the common record with its dtype, the encoding's
// data, and the slots with their own subtrees. The cases below vary them one at a time.
TEST(ArrayEq, WholeArraysCompareRecordDataAndSlots) {
  const ArrayRef a = ints({1, 2});
  EXPECT_TRUE(a.array_eq(a, EqPrecision::Identity));
  EXPECT_TRUE(a.array_eq(ints({1, 2}), EqPrecision::Value));
  EXPECT_FALSE(a.array_eq(ints({1, 2}), EqPrecision::Identity));
  EXPECT_FALSE(a.array_eq(ints({1, 3}), EqPrecision::Value));
  EXPECT_EQ(hash_of(a, EqPrecision::Value), hash_of(ints({1, 2}), EqPrecision::Value));

  // The same bytes as u32: the encoding data agrees, the logical type does not.
  const ArrayRef u32s = PrimitiveArray::from_values<uint32_t>({1, 2}, Validity::non_nullable()).into_array();
  // The values 1 and 2 have the same bytes in both types, so only the dtype can make this false.
  EXPECT_FALSE(a.array_eq(u32s, EqPrecision::Value));

  // Slots take part, recursively.
  auto with_validity = [](std::initializer_list<bool> valid) {
    // Each call builds new values and a new validity array, so nothing is shared and equality can
    // only come from content. The values stay 1 and 2, leaving the slot as the one difference.
    return ints({1, 2}, Validity::from_array(BoolArray::from_bools(valid, Validity::non_nullable()).into_array()));
  };
  EXPECT_TRUE(with_validity({true, false}).array_eq(with_validity({true, false}), EqPrecision::Value));
  EXPECT_FALSE(with_validity({true, false}).array_eq(with_validity({true, true}), EqPrecision::Value));
  EXPECT_NE(hash_of(with_validity({true, false}), EqPrecision::Value),
            hash_of(with_validity({true, true}), EqPrecision::Value));
}

// What one encoding's data feeds a hasher, against the same bytes fed by
// hand in the documented order.
template <typename Encoding>
uint64_t data_hash(const typename Encoding::Data& data, EqPrecision p) {
  // Calls the encoding's own hash directly, so the array's length, dtype and slots stay out of the
  // result.
  Hasher h;
  Encoding::hash(data, h, p);
  return h.finish();
}

template <typename Feed>
uint64_t fed(Feed feed) {
  // Runs the hand-written sequence on a new Hasher. Comparing its result with data_hash pins down
  // what an encoding writes and in which order, so changing either breaks these tests.
  Hasher h;
  feed(h);
  return h.finish();
}

// Turns a pointer into the 64-bit number that identity hashing writes for a buffer's place.
uint64_t address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

TEST(EncodingDataHash, PrimitiveFeedsOnlyItsBufferAndComparesOnlyValues) {
  // Eight bytes holding 1 and 2 as little-endian 32-bit integers. i32 and u32 below share this
  // handle and differ only in the type they give it.
  const BufferHandle values(bytes({1, 0, 0, 0, 2, 0, 0, 0}));
  const PrimitiveData i32{values, PType::I32};
  const PrimitiveData u32{values, PType::U32};
  const PrimitiveData copy{BufferHandle(bytes({1, 0, 0, 0, 2, 0, 0, 0})), PType::I32};
  const PrimitiveData other{BufferHandle(bytes({1, 0, 0, 0, 3, 0, 0, 0})), PType::I32};
  for (EqPrecision p : {EqPrecision::Identity, EqPrecision::Value}) {
    EXPECT_EQ(data_hash<Primitive>(i32, p), fed([&](Hasher& h) { hash_buffer(values, h, p); }));
    // The primitive type is neither fed nor compared.
    EXPECT_EQ(data_hash<Primitive>(i32, p), data_hash<Primitive>(u32, p));
    // Holds even by identity, since both descriptions refer to one buffer.
    EXPECT_TRUE(Primitive::eq(i32, u32, p));
  }
  EXPECT_TRUE(Primitive::eq(i32, copy, EqPrecision::Value));
  EXPECT_FALSE(Primitive::eq(i32, copy, EqPrecision::Identity));
  EXPECT_FALSE(Primitive::eq(i32, other, EqPrecision::Value));
  // Arrays of two primitive types differ by their logical types.
  const ArrayRef as_i32 = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::non_nullable()).into_array();
  const ArrayRef as_u32 = PrimitiveArray::from_values<uint32_t>({1, 2}, Validity::non_nullable()).into_array();
  // The table compares the encoding's data alone and calls these equal. The handle's array_eq also
  // compares the dtype, so code that needs full equality must go through the handle.
  EXPECT_TRUE(as_i32.vtable().array_eq(as_i32, as_u32, EqPrecision::Value));
  EXPECT_FALSE(as_i32.array_eq(as_u32, EqPrecision::Value));
}

TEST(EncodingDataHash, DecimalFeedsItsValuesThenTheirWidth) {
  // One 64-bit value of 5. Both decimals below read the same buffer, at different precision and
  // scale.
  const BufferHandle values(bytes({5, 0, 0, 0, 0, 0, 0, 0}));
  const DecimalData narrow{DecimalDType(10, 2), values, DecimalType::I64};
  const DecimalData wide{DecimalDType(18, 0), values, DecimalType::I64};
  for (EqPrecision p : {EqPrecision::Identity, EqPrecision::Value}) {
    EXPECT_EQ(data_hash<Decimal>(narrow, p), fed([&](Hasher& h) {
                hash_buffer(values, h, p);
                // The storage width follows the buffer as a single byte. Writing it first, or as a
                // wider integer, would change the hash.
                h.write_u8(static_cast<uint8_t>(DecimalType::I64));
              }));
    // Precision and scale play no part.
    EXPECT_TRUE(Decimal::eq(narrow, wide, p));
  }
  // The same eight bytes would be two values when read as I32, so the width has to be compared
  // besides the content.
  const DecimalData as_i32{DecimalDType(9, 2), BufferHandle(bytes({5, 0, 0, 0, 0, 0, 0, 0})), DecimalType::I32};
  EXPECT_FALSE(Decimal::eq(narrow, as_i32, EqPrecision::Value));
}

TEST(EncodingDataHash, VarBinViewFeedsItsDataBuffersThenItsViewsWithoutACount) {
  const BufferHandle first(bytes({'a', 'b'}));
  const BufferHandle second(bytes({'c'}));
  // The contents of the views do not matter here. The buffer is present to show that the views are
  // fed last.
  const BufferHandle views(ByteBuffer::zeroed(32));
  const VarBinViewData data{make_data_buffers(std::vector<BufferHandle>{first, second}), views};
  for (EqPrecision p : {EqPrecision::Identity, EqPrecision::Value}) {
    EXPECT_EQ(data_hash<VarBinView>(data, p), fed([&](Hasher& h) {
                hash_buffer(first, h, p);
                hash_buffer(second, h, p);
                // No count goes in before the data buffers, so the hash carries no mark of where
                // they end and the views begin.
                hash_buffer(views, h, p);
              }));
  }
  const VarBinViewData fewer{make_data_buffers(std::vector<BufferHandle>{first}), views};
  // Both share the views and the first buffer, so the missing second buffer alone must make them
  // unequal. Equality covers the number of buffers even though the hash is not fed one.
  EXPECT_FALSE(VarBinView::eq(data, fewer, EqPrecision::Value));
}

TEST(EncodingDataHash, PatchedFeedsItsOffsetThenItsLanes) {
  // The fields are given as lanes, then offset, but hashed the other way round: this value feeds 3
  // and then 16.
  const PatchedData data{16, 3};  // 16 lanes, row 0 at position 3
  EXPECT_EQ(data_hash<Patched>(data, EqPrecision::Value), fed([](Hasher& h) {
              h.write_u64(3);
              h.write_u64(16);
            }));
  // Swapping the two fields feeds 16 and then 3. The numbers are the same, so only their order can
  // tell the two apart.
  EXPECT_NE(data_hash<Patched>(data, EqPrecision::Value), data_hash<Patched>(PatchedData{3, 16}, EqPrecision::Value));
  EXPECT_FALSE(Patched::eq(data, PatchedData{3, 16}, EqPrecision::Value));
}

TEST(EncodingDataHash, FilterFeedsTheMaskKindThenItsLengthOrItsBits) {
  // 70 bits, so that one whole word and a partial one are fed.
  std::array<bool, 70> pattern{};
  // Sets bits 0, 3, 6 and so on up to 69. The mix of set and clear bits keeps the mask from being
  // all true or all false.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = i % 3 == 0;
  const BitBuffer bits = BitBuffer::from_bools(pattern);
  const FilterData explicit_bits{Mask::from_buffer(bits)};
  // The expected writes below use the stored bits, which only a mask of this kind has, so the test
  // ends here if the mask took another form.
  ASSERT_EQ(explicit_bits.mask.kind(), Mask::Kind::Values);
  // Uses the buffer the mask itself holds, because identity hashing writes that buffer's address.
  const BitBuffer& held = explicit_bits.mask.values()->bit_buffer();
  // Splits the 70 bits into one 64-bit word for bits 0 to 63 and a remainder of 6 for bits 64 to
  // 69.
  const BitChunks chunks(held.buffer().as_slice(), held.offset(), held.len());

  struct Case {
    const char* name;
    FilterData data;
    EqPrecision precision;
    std::function<void(Hasher&)> feed;
  };
  const Case cases[] = {
      {"all true", FilterData{Mask::new_true(70)}, EqPrecision::Value,
       [](Hasher& h) {
         // Kind 0 and then the length say all there is about a mask with every bit set, so no bits
         // are fed.
         h.write_u64(0);
         h.write_u64(70);
       }},
      {"all false", FilterData{Mask::new_false(70)}, EqPrecision::Identity,
       [](Hasher& h) {
         // The same length as above under kind 1. Without the leading kind, all-true and all-false
         // masks of one length would feed the same numbers.
         h.write_u64(1);
         h.write_u64(70);
       }},
      {"bits by value", explicit_bits, EqPrecision::Value,
       [&](Hasher& h) {
         // By value the kind is followed by the words of bits, and the length is not written.
         h.write_u64(2);
         h.write_u64(chunks.word(0));
         h.write_u64(chunks.remainder_bits());
       }},
      {"bits by identity", explicit_bits, EqPrecision::Identity,
       [&](Hasher& h) {
         h.write_u64(2);
         // By identity no bits are read: address, bit offset and length together describe which
         // part of which buffer the mask covers.
         h.write_u64(address(held.buffer().data()));
         h.write_u64(held.offset());
         h.write_u64(70);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(data_hash<Filter>(c.data, c.precision), fed(c.feed)) << c.name;

  // A whole number of words still feeds one final (empty) word.
  const FilterData words{Mask::from_buffer(BitBuffer::from_bools(std::span<const bool>(pattern).first(64)))};
  ASSERT_EQ(words.mask.kind(), Mask::Kind::Values);
  const BitBuffer& w = words.mask.values()->bit_buffer();
  const BitChunks wc(w.buffer().as_slice(), w.offset(), w.len());
  EXPECT_EQ(data_hash<Filter>(words, EqPrecision::Value), fed([&](Hasher& h) {
              h.write_u64(2);
              h.write_u64(wc.word(0));
              // 64 bits fill word 0 and leave no remainder, yet a zero is still written. Dropping
              // it for whole-word masks would change their hashes.
              h.write_u64(0);
            }));

  // Equal bits in another buffer: equal by value, not by identity.
  const FilterData copy{Mask::from_buffer(BitBuffer::from_bools(pattern))};
  // The same pattern packed a second time gives equal bits at another address, so value equality
  // and the value hash agree while identity fails.
  EXPECT_TRUE(Filter::eq(explicit_bits, copy, EqPrecision::Value));
  EXPECT_FALSE(Filter::eq(explicit_bits, copy, EqPrecision::Identity));
  EXPECT_TRUE(Filter::eq(explicit_bits, explicit_bits, EqPrecision::Identity));
  EXPECT_EQ(data_hash<Filter>(explicit_bits, EqPrecision::Value), data_hash<Filter>(copy, EqPrecision::Value));
  // These two have the same length and differ only in kind, while the next pair has the same kind
  // and differs in length, 70 against 71. Neither has bits to compare, so kind and length must
  // both count.
  EXPECT_FALSE(Filter::eq(FilterData{Mask::new_true(70)}, FilterData{Mask::new_false(70)}, EqPrecision::Value));
  EXPECT_FALSE(Filter::eq(FilterData{Mask::new_true(70)}, FilterData{Mask::new_true(71)}, EqPrecision::Value));
}

}  // namespace
}  // namespace tarnel
