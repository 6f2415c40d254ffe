// Rebuilding view arrays from stored parts: the shape checks, and the views
// of a file checked before any kernel can read through them.
#include <gtest/gtest.h>

#include "array/device_buffer_fake.hpp"
#include "arrays/varbin/varbin_fixtures.hpp"
#include "executor/test_encodings.hpp"
#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_plugin.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/session/session_assembly.hpp"

namespace tarnel {
namespace {

using test::Strings;

// The three types differ in one property each from the first: `kUtf8Null` allows null rows and so
// can carry a validity child, and `kBinary` puts no rule on the bytes of a value.
const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);
const DType kBinary = DType::binary(Nullability::NonNullable);

// 19 bytes, valid UTF-8; and 15 bytes with an invalid byte at index 4.
const std::string kData = "hello world, longer";
// The literal is split because a hex escape takes in every hex digit that follows it: written as
// one piece, `\xff` would run on into the `e` and `f` of the tail.
const std::string kBadUtf8 = std::string("abcd\xff") + "efghijklmn";

// The length and position are given apart from the source string, which supplies the prefix. A
// test can so claim a range or a prefix that the data buffer doesn't have: `ref(kData, 19, 0, 4)`
// names bytes 4 to 23 of a 19-byte buffer.
BinaryView ref(std::string_view prefix_source, uint32_t len, uint32_t buffer, uint32_t offset) {
  return BinaryView::make_ref(len, reinterpret_cast<const uint8_t*>(prefix_source.data()), buffer, offset);
}

// The bytes come from a typed buffer, 16 for each view, so they start out aligned for
// `BinaryView`. The test that stored views are kept without a copy depends on that.
BufferHandle views_buffer(std::vector<BinaryView> views) {
  return BufferHandle(Buffer<BinaryView>::copy_from(std::span<const BinaryView>(views)).into_byte_buffer());
}

ArrayRef bools(std::initializer_list<bool> values) {
  return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
}

// Calls the plugin as a reader of stored parts would. The last buffer holds the views and those
// before it are the data buffers, which the views count from 0. The children are either empty or
// one validity array. The session matters when that validity has to be executed.
TarnelResult<ArrayRef> deserialize(const DType& dtype, uint64_t len, std::vector<uint8_t> metadata,
                                   std::vector<BufferHandle> buffers, std::vector<ArrayRef> children = {},
                                   const TarnelSession& session = array_library_session()) {
  ArrayChildrenVec kids(std::move(children));
  return array_plugin<VarBinViewPlugin>().deserialize(dtype, len, metadata, buffers, kids, session);
}

TEST(VarBinViewDeserialize, ShapeOfTheStoredParts) {
  // Three rows of 16 bytes need exactly 48, and a view of zero bytes reads as an empty string. One
  // byte less is enough for the length check to fail.
  const BufferHandle zeros48(ByteBuffer::zeroed(48));
  const BufferHandle zeros47(ByteBuffer::zeroed(47));
  const ArrayRef valid2 = bools({true, true});
  struct Case {
    std::string name;
    uint64_t len;
    std::vector<uint8_t> metadata;
    std::vector<BufferHandle> buffers;
    std::vector<ArrayRef> children;
    std::string expected;
  };
  // In the overflow case 2^60 rows times 16 bytes is 2^64, one more than a uint64_t can hold. A
  // wrapped product would be 0, so the length has to be refused before it is compared with the
  // buffer. The case with two children also has a non-nullable dtype, yet the count is what gets
  // reported.
  const Case cases[] = {
      {"three empty rows", 3, {}, {zeros48}, {}, "ok"},
      {"short views", 3, {}, {zeros47}, {}, "Other error: Expected views buffer length 48 bytes, got 47 bytes"},
      {"metadata", 3, {1, 2}, {zeros48}, {}, "Other error: VarBinViewArray expects empty metadata, got 2 bytes"},
      {"no buffers", 3, {}, {}, {}, "Other error: Expected at least 1 buffer, got 0"},
      {"two children", 2, {}, {views_buffer({BinaryView::empty(), BinaryView::empty()})}, {valid2, valid2},
       "Other error: Expected 0 or 1 children, got 2"},
      {"length overflow", uint64_t{1} << 60, {}, {zeros48}, {},
       "Other error: views byte length overflow for len=1152921504606846976"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize(kUtf8, c.len, c.metadata, c.buffers, c.children);
    EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.expected);
  }
  auto three = deserialize(kUtf8, 3, {}, {zeros48});
  ASSERT_TRUE(three.ok());
  // The single stored buffer was taken as the views, which leaves no data buffers.
  EXPECT_EQ(VarBinViewArray::from_array(*three)->data().nbuffers(), 0u);
  EXPECT_EQ(test::strings_of(*three), (Strings{"", "", ""}));
}

// After the shape of the parts, the constructor's own validation in its
// order: the validity against the nullability, then the dtype, then the rows.
TEST(VarBinViewDeserialize, ValidityIsCheckedAgainstTheNullabilityBeforeTheDtype) {
  // Both views name buffer 5 while no data buffer is passed, so any case that gets as far as the
  // rows must fail there. A different message shows that an earlier check stopped it.
  const BufferHandle two_bad_rows = views_buffer({ref(kData, 19, 5, 0), ref(kData, 19, 5, 0)});
  const DType kBool = DType::boolean(Nullability::NonNullable);
  struct Case {
    std::string name;
    DType dtype;
    std::vector<ArrayRef> children;
    std::string expected;
  };
  // The first case is wrong in both validity and dtype, and the validity is reported. In the last
  // case row 0 is null and its view is passed over, so the error names index 1 although both views
  // are equally bad.
  const Case cases[] = {
      {"a validity child of a non-nullable bool", kBool, {bools({true, true})},
       "Invalid argument error: validity SomeValid([true, true]) incompatible with nullability NonNullable"},
      {"no validity child of a nullable bool", DType::boolean(Nullability::Nullable), {},
       "Invalid argument error: invalid DType bool? for `VarBinViewArray`"},
      {"a non-nullable bool", kBool, {}, "Invalid argument error: invalid DType bool for `VarBinViewArray`"},
      {"then the rows", kUtf8Null, {bools({false, true})},
       "Invalid argument error: view at index 1 references invalid buffer: 5 out of bounds for VarBinViewData with 0 "
       "buffers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize(c.dtype, 2, {}, {two_bad_rows}, c.children);
    EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.expected);
  }
}

// Views on a device are checked for their shape only, so nothing there
// judges the validity against the type: a validity child under a
// non-nullable type is refused once the shape has passed.
TEST(VarBinViewDeserialize, OnADeviceAValidityChildOfANonNullableTypeIsRefusedAfterTheShape) {
  struct Case {
    std::string name;
    DType dtype;
    size_t views_bytes;
    std::string expected;
  };
  // Two rows need 32 bytes. The last case has both faults, 16 bytes of views and a validity child
  // under a non-nullable type, and the length is the one reported.
  const Case cases[] = {
      {"nullable", kUtf8Null, 32, "ok"},
      {"non-nullable", kUtf8, 32,
       "Invalid argument error: validity SomeValid([true, false]) incompatible with nullability NonNullable"},
      {"non-nullable, views for one row", kUtf8, 16,
       "Other error: Expected views buffer length 32 bytes, got 16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize(c.dtype, 2, {}, {test::FakeDevice::handle(ByteBuffer::zeroed(c.views_bytes))},
                         {bools({true, false})});
    EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.expected);
  }
}

// A hostile or corrupt file: every fault of a valid row's view is an error.
TEST(VarBinViewDeserialize, ViewsOfValidRowsAreChecked) {
  struct Case {
    std::string name;
    DType dtype;
    BinaryView view;
    std::string data;
    std::string expected;
  };
  // A range ends at offset plus length: 4 + 19 = 23 is past 19. Near the u32 maximum, 4294967280 +
  // 19 would wrap to 3 in 32 bits and look in bounds, so the expected message is about the start
  // offset. The length 13 is just over the 12 bytes a view can hold inline, which keeps that case
  // a reference. The inlined case carries its two bytes in the view itself and doesn't use the
  // data buffer.
  const Case cases[] = {
      {"in bounds", kUtf8, ref(kData, 19, 0, 0), kData, "ok"},
      {"buffer index", kUtf8, ref(kData, 19, 1, 0), kData,
       "Invalid argument error: view at index 0 references invalid buffer: 1 out of bounds for VarBinViewData with "
       "1 buffers"},
      {"past the end", kUtf8, ref(kData, 19, 0, 4), kData,
       "Invalid argument error: end offset 23 out of bounds for buffer 0 with size 19"},
      {"offset at the end", kUtf8, ref(kData, 13, 0, 19), kData,
       "Invalid argument error: start offset 19 out of bounds for buffer 0 with size 19"},
      {"offset near u32 max", kUtf8, ref(kData, 19, 0, 0xFFFFFFF0u), kData,
       "Invalid argument error: start offset 4294967280 out of bounds for buffer 0 with size 19"},
      {"prefix", kUtf8, ref("xxxx", 19, 0, 0), kData,
       "Invalid argument error: VarBinView prefix does not match full string"},
      {"utf8 outlined", kUtf8, ref(kBadUtf8, 15, 0, 0), kBadUtf8,
       "Invalid argument error: view at index 0: outlined bytes fails utf-8 validation"},
      {"utf8 inlined", kUtf8, BinaryView::make_view(test::bytes_of("a\xff"), 0, 0), kData,
       "Invalid argument error: view at index 0: inlined bytes failed utf-8 validation"},
      {"binary takes any bytes", kBinary, ref(kBadUtf8, 15, 0, 0), kBadUtf8, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With one data buffer before the views, index 0 is the only one a view may name. Index 1 is
    // out of bounds and doesn't mean the views buffer.
    auto r = deserialize(c.dtype, 1, {}, {BufferHandle(test::buffer_of(c.data)), views_buffer({c.view})});
    EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.expected);
  }
}

TEST(VarBinViewDeserialize, StrayViewsOfNullRowsBecomeEmpty) {
  // Row 0 names a buffer that doesn't exist, and row 2 would end at 10 + 19 = 29 in 19 bytes. Both
  // are null in the validity child, so they are replaced and don't fail the array. Row 1 is valid
  // and must come through unchanged.
  const std::vector<BinaryView> views{ref(kData, 19, 7, 0), ref(kData, 19, 0, 0), ref(kData, 19, 0, 10)};
  auto r = deserialize(kUtf8Null, 3, {}, {BufferHandle(test::buffer_of(kData)), views_buffer(views)},
                       {bools({false, true, false})});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const VarBinViewArray a = *VarBinViewArray::from_array(*r);
  EXPECT_TRUE(a.views()[0].is_empty_view());
  EXPECT_EQ(a.views()[1], views[1]);
  EXPECT_TRUE(a.views()[2].is_empty_view());
  EXPECT_EQ(test::strings_of(*r), (Strings{std::nullopt, kData, std::nullopt}));

  // Null rows that point inside keep their views, and the stored bytes are not copied.
  const BufferHandle stored = views_buffer({ref(kData, 19, 0, 0), ref(kData, 19, 0, 0)});
  // Row 0 is null but its view lies within the data, so nothing has to be rewritten and the views
  // can stay at the stored address.
  auto kept = deserialize(kUtf8Null, 2, {}, {BufferHandle(test::buffer_of(kData)), stored}, {bools({false, true})});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(VarBinViewArray::from_array(*kept)->views_handle().expect_host().data(), stored.expect_host().data());
}

TEST(VarBinViewDeserialize, MisalignedViewsAreCopied) {
  ByteBuffer padded = ByteBuffer::zeroed(33);
  // The slice drops the first of 33 bytes. The 32 that remain are the right length for two views
  // but start one byte off their alignment, so this gets past the length check and reaches the
  // copy.
  const ByteBuffer unaligned = padded.slice_unaligned(1, 33);
  auto r = deserialize(kUtf8, 2, {}, {BufferHandle(unaligned)});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(test::strings_of(*r), (Strings{"", ""}));
}

TEST(VarBinViewDeserialize, ValidityIsReadInTheCallersSession) {
  const TarnelSession caller = test::caller_session();

  // This validity can be executed only in the caller's session. Telling which rows are null
  // requires executing it, so the plugin has to pass on the session it was given.
  const ArrayRef validity = test::SessionBound::make(bools({false, true}));
  // Row 0 names buffer 9, which doesn't exist. The call can succeed only if the validity was read
  // and row 0 found to be null.
  const std::vector<BufferHandle> buffers{BufferHandle(test::buffer_of(kData)),
                                          views_buffer({ref(kData, 19, 9, 0), ref(kData, 19, 0, 0)})};
  auto r = deserialize(kUtf8Null, 2, {}, buffers, {validity}, caller);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_TRUE(VarBinViewArray::from_array(*r)->views()[0].is_empty_view());

  // The same parts under the default session fail, and the error of the validity's execution is
  // returned to the caller.
  EXPECT_EQ(deserialize(kUtf8Null, 2, {}, buffers, {validity}).error().to_string(),
            "Other error: executed outside the caller's session");
}

}  // namespace
}  // namespace tarnel
