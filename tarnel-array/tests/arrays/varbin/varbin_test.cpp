// Offset arrays: construction and validation, accessors, the stored metadata
// and the rebuild from stored parts.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/varbin/varbin_plugin.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "varbin_fixtures.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::buffer_of;
using test::ints;
using test::Strings;

// Builds string and binary arrays from an offsets child, a bytes buffer and a validity, then reads
// them back through rows, canonical form, debug text and serialized parts. Row i spans offsets i
// to i+1, so n rows need n+1 offsets. Utf8 input has its ranges and text checked at construction,
// while Binary ranges are checked when rows are read, so faulty offsets are tested at both points.
// Many expectations compare the full error text, which ties the tests to the wording and also to
// which check reports first.
const DType kUtf8 = DType::utf8(Nullability::NonNullable);
const DType kUtf8Null = DType::utf8(Nullability::Nullable);
const DType kBinary = DType::binary(Nullability::NonNullable);

// Wraps the flags as a non-nullable Bool array, the form a validity child takes: true marks a
// valid row, so {true, false} makes row 1 null.
ArrayRef bools(std::initializer_list<bool> values) {
  return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
}

// One set of constructor arguments with the expected outcome. The fields follow the order in which
// the array factory takes them, and the name is printed on failure because the cases share one
// loop.
struct ValidateCase {
  std::string name;
  ArrayRef offsets;
  std::string bytes;
  DType dtype;
  Validity validity;
  std::string error;  // empty: valid
};

// Runs each row of the table through the checking constructor. A case with two faults pins which
// check answers first: with no offsets and a validity of length 1, the message is about the
// offsets.
TEST(VarBinArray, Validation) {
  // Four offsets {0, 1, 2, 3} describe three rows, so four validity bits fail as 4 against 3. Text
  // errors give the position within the row first, then the row: offsets {0, 1, 3} make row 1 the
  // bytes c3 28, which are invalid from that row's own index 0. The same bytes pass when row 1 is
  // null, because null rows are not decoded.
  const ValidateCase cases[] = {
      {"one offset, empty bytes", ints<int32_t>({0}), "", kUtf8, Validity::non_nullable(), ""},
      {"binary, one offset", ints<uint8_t>({0}), "", kBinary, Validity::non_nullable(), ""},
      {"u8 offsets", ints<uint8_t>({0, 2}), "ab", kUtf8, Validity::non_nullable(), ""},
      {"float offsets", ints<float>({0, 2}), "ab", kUtf8, Validity::non_nullable(),
       "Mismatched types error: expected type: non nullable int but instead got f32"},
      {"nullable offsets",
       PrimitiveArray::from_values<int32_t>({0, 2}, Validity::all_valid()).into_array(), "ab", kUtf8,
       Validity::non_nullable(), "Mismatched types error: expected type: non nullable int but instead got i32?"},
      {"dtype", ints<int32_t>({0}), "", DType::boolean(Nullability::NonNullable), Validity::non_nullable(),
       "Mismatched types error: expected type: utf8 or binary but instead got bool"},
      {"nullability", ints<int32_t>({0}), "", kUtf8Null, Validity::non_nullable(),
       "Invalid argument error: incorrect validity NonNullable for dtype utf8?"},
      {"no offsets", ints<int32_t>({}), "", kUtf8, Validity::non_nullable(),
       "Invalid argument error: Offsets must have at least one element"},
      {"no offsets before a validity of another length", ints<int32_t>({}), "", kUtf8Null,
       Validity::from_array(bools({true})), "Invalid argument error: Offsets must have at least one element"},
      {"validity length", ints<int32_t>({0, 1, 2, 3}), "abc", kUtf8Null,
       Validity::from_array(bools({true, true, true, true})),
       "Other error: Validity length 4 doesn't match array length 3"},
      {"last offset", ints<int32_t>({0, 3, 7}), "abcde", kUtf8, Validity::non_nullable(),
       "Invalid argument error: Last offset 7 exceeds bytes length 5"},
      // Binary offsets are not read: their ranges are checked where a row is read.
      {"last offset, binary", ints<int32_t>({0, 3, 7}), "abcde", kBinary, Validity::non_nullable(), ""},
      {"last offset, binary, negative", ints<int8_t>({0, -1}), "abcde", kBinary, Validity::non_nullable(), ""},
      {"binary bytes are not text", ints<int32_t>({0, 2}), "\xff\xfe", kBinary, Validity::non_nullable(), ""},
      {"invalid utf8", ints<int32_t>({0, 1, 3}), "a\xc3\x28", kUtf8, Validity::non_nullable(),
       "Other error: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0 at index 1"},
      {"invalid utf8 in a null row", ints<int32_t>({0, 1, 3}), "a\xc3\x28", kUtf8Null,
       Validity::from_array(bools({true, false})), ""},
      {"incomplete utf8", ints<int32_t>({0, 2}), "a\xc3", kUtf8, Validity::non_nullable(),
       "Other error: invalid utf-8: incomplete utf-8 byte sequence from index 1 at index 0"},
      // Offsets that run backwards never read outside the bytes.
      {"backwards", ints<int32_t>({0, 4, 2}), "abcd", kUtf8, Validity::non_nullable(),
       "Invalid argument error: Offsets 4..2 of row 1 are out of range for 4 bytes"},
      {"negative", ints<int32_t>({-3, 2}), "abcd", kUtf8, Validity::non_nullable(),
       "Invalid argument error: Offsets -3..2 of row 0 are out of range for 4 bytes"},
  };
  ExecutionCtx ctx(array_library_session());
  for (const ValidateCase& c : cases) {
    auto result = VarBinArray::try_new(c.offsets, BufferHandle(buffer_of(c.bytes)), c.dtype, c.validity, ctx);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().to_string();
    } else {
      // ASSERT leaves the test at once, since the next line needs an error to read; the remaining
      // cases then do not run.
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(VarBinArray, UncheckedConstructionAcceptsNoOffsets) {
  // The unchecked constructor takes what the checked one refuses above. The length is the offset
  // count minus one, so zero offsets must give 0 and not wrap around to a huge value.
  VarBinArray a = VarBinArray::new_unchecked(ints<int32_t>({}), BufferHandle(), kUtf8, Validity::non_nullable());
  EXPECT_EQ(a.len(), 0u);
}

TEST(VarBinArray, OffsetsAreBytePositions) {
  // The first offset need not be 0. Offsets {5, 8} select bytes 5 to 7 of the buffer, giving one
  // row "567" and leaving the bytes around it unused.
  VarBinArray a = VarBinArray::make(ints<uint32_t>({5, 8}), buffer_of("0123456789"), kBinary, Validity::non_nullable());
  EXPECT_EQ(a.len(), 1u);
  ExecutionCtx ctx(array_library_session());
  EXPECT_EQ(a.offset_at(0, ctx), 5u);
  EXPECT_EQ(a.offset_at(1, ctx), 8u);
  // An array of n rows has n+1 offsets, so index 1 is still valid for this one-row array and index
  // 2 is the first to stop.
  EXPECT_STOPS(a.offset_at(2, ctx), "Index 2 out of bounds 0..=1");
  EXPECT_EQ(test::strings_of(a.array()), (Strings{"567"}));
}

TEST(VarBinArray, TableAnswers) {
  // The null in the middle forces a validity child, which is why the kind expected below is Array.
  VarBinArray a = test::varbin({"a", std::nullopt, "ccc"}, kUtf8Null);
  const ArrayRef& r = a.array();
  EXPECT_EQ(r.encoding_id().as_str(), "tarnel.varbin");
  EXPECT_FALSE(r.is_canonical());
  EXPECT_EQ(r.vtable().slot_name(r, 0), "offsets");
  EXPECT_EQ(r.vtable().slot_name(r, 1), "validity");
  EXPECT_EQ(r.vtable().buffer_names(r), std::vector<std::string>{"bytes"});
  EXPECT_EQ(a.validity().kind(), Validity::Kind::Array);
  EXPECT_EQ(test::strings_of(r), (Strings{"a", std::nullopt, "ccc"}));
  EXPECT_EQ(r.scalar_at(2, test::LibraryCtx())->to_string(), "\"ccc\"");
  // Without a null no child is needed, and the dtype alone decides the kind: NonNullable for the
  // plain type, AllValid for the nullable one.
  EXPECT_EQ(test::varbin({"x"}, kUtf8).validity().kind(), Validity::Kind::NonNullable);
  EXPECT_EQ(test::varbin({"x"}, kUtf8Null).validity().kind(), Validity::Kind::AllValid);
}

TEST(VarBinScalar, ValueBytesByType) {
  // The scalar takes its nullability from the dtype passed in, and the dtype also decides whether
  // the bytes must be valid text.
  auto text = varbin_scalar(buffer_of("abc"), kUtf8);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->to_string(), "\"abc\"");
  EXPECT_FALSE(text->dtype().is_nullable());
  auto empty = varbin_scalar(buffer_of(""), kBinary);
  ASSERT_TRUE(empty.ok()) << empty.error();
  // A value of zero bytes is still a value; null is a separate state and must not be derived from
  // the length.
  EXPECT_FALSE(empty->is_null());
  const std::string bad = "\xc3\x28";
  const std::string refused = varbin_scalar(buffer_of(bad), kUtf8).error().to_string();
  // rfind with start position 0 can match only at the front, so this is a prefix test. The
  // decoder's own wording after the prefix is left open.
  EXPECT_EQ(refused.rfind("Other error: Failed to create scalar from utf8 buffer: Other error: invalid utf-8: ", 0), 0u)
      << refused;
  // Binary values are taken as they are.
  EXPECT_TRUE(varbin_scalar(buffer_of(bad), kBinary).ok());
}

// Validation lets Binary offsets past the bytes through; reading a row or the
// whole column is then the error, never a read outside the bytes.
TEST(VarBinArray, ReadsOfCorruptBinaryOffsetsAreErrors) {
  // The last offset, 2, fits the 4 bytes, so a look at the end alone would miss the 9 in the
  // middle. Reading row 0 asks for 0..9 and must report it.
  VarBinArray a = VarBinArray::make(ints<int32_t>({0, 9, 2}), buffer_of("abcd"), kBinary, Validity::non_nullable());
  EXPECT_EQ(a.array().scalar_at(0, test::LibraryCtx()).error().to_string(),
            "Invalid argument error: Offsets 0..9 of row 0 are out of range for 4 bytes");
  ExecutionCtx ctx(array_library_session());
  auto past = VarBinArray::try_new(ints<int32_t>({0, 3, 7}), BufferHandle(buffer_of("abcde")), kBinary,
                                   Validity::non_nullable(), ctx);
  ASSERT_TRUE(past.ok()) << past.error().to_string();
  // Conversion checks the span from the first to the last offset at once, here 0..7 against 5
  // bytes, so the message names no row. The move hands the array over, and past must not be read
  // afterwards.
  auto canonical = execute_until_canonical(std::move(*past).into_array(), ctx);
  ASSERT_FALSE(canonical.ok());
  EXPECT_EQ(canonical.error().to_string(), "Invalid argument error: Offsets 0..7 are out of range for 5 bytes");
  VarBinArray negative = VarBinArray::make(ints<int32_t>({-1, 2}), buffer_of("abcd"), kBinary,
                                           Validity::non_nullable());
  EXPECT_FALSE(negative.array().scalar_at(0, test::LibraryCtx()).ok());
}

// Replacing the children must keep both the slot count and the row count. Slot 0 holds the offsets
// and slot 1 the validity, as the slot names above show.
TEST(VarBinArray, WithSlotsChecksTheParts) {
  VarBinArray a = test::varbin({"a", "b"}, kUtf8);
  ArraySlots one(1);
  one[0] = a.offsets();
  EXPECT_EQ(a.array().vtable().with_slots(a.array(), one).error().to_string(),
            "Other error: VarBinArray expected 2 slots, found 1");
  // Two slots satisfy the count, with the validity slot left unset. Offsets {0, 1} describe one
  // row while the array has two, so the length check is the one that answers.
  ArraySlots shorter(2);
  shorter[0] = ints<int32_t>({0, 1});
  EXPECT_EQ(a.array().vtable().with_slots(a.array(), shorter).error().to_string(),
            "Other error: VarBinArray length 1 does not match outer length 2");
}

// ---- metadata and rebuild -----------------------------------------------------------

TEST(VarBinPlugin, MetadataNamesTheOffsetsType) {
  struct Case {
    PType ptype;
    std::vector<uint8_t> bytes;
  };
  // U8 writes no bytes at all, so empty metadata has to be read back as u8; the rebuild test below
  // relies on this.
  const Case cases[] = {{PType::U8, {}}, {PType::U32, {0x08, 0x02}}, {PType::I32, {0x08, 0x06}}};
  for (const Case& c : cases) {
    // A single zeroed element of the type's width is the one offset 0, a valid array of zero rows.
    // Building from raw bytes lets the type vary at run time, which the templated helper cannot
    // do.
    ArrayRef offsets = PrimitiveArray::from_byte_buffer(ByteBuffer::zeroed(ptype_byte_width(c.ptype)), c.ptype,
                                                        Validity::non_nullable())
                           .into_array();
    VarBinArray a = VarBinArray::make(offsets, ByteBuffer(), kBinary, Validity::non_nullable());
    auto bytes = array_plugin<VarBinPlugin>().serialize_metadata(a.array());
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, c.bytes) << ptype_name(c.ptype);
  }
}

// Feeds loose parts to the plugin as a reader of stored data would. The children come in the order
// offsets, then an optional validity.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, std::vector<uint8_t> metadata,
                               std::vector<BufferHandle> buffers, std::vector<ArrayRef> children) {
  ArrayChildrenVec kids(std::move(children));
  return array_plugin<VarBinPlugin>().deserialize(dtype, len, metadata, buffers, kids, array_library_session());
}

TEST(VarBinPlugin, RebuildReadsTheOffsetsTypeFromTheMetadata) {
  const std::vector<BufferHandle> bytes{BufferHandle(buffer_of("abc"))};
  struct Case {
    std::vector<uint8_t> metadata;
    ArrayRef offsets;
  };
  const Case cases[] = {
      {{}, ints<uint8_t>({0, 3})},
      {{0x08, 0x06}, ints<int32_t>({0, 3})},
      {{0x08, 0x03}, ints<uint64_t>({0, 3})},
      {{0x08, 0x2A}, ints<uint8_t>({0, 3})},  // unknown code: u8
  };
  for (const Case& c : cases) {
    auto a = rebuild(kUtf8, 1, c.metadata, bytes, {c.offsets});
    ASSERT_TRUE(a.ok()) << a.error().to_string();
    EXPECT_EQ(test::strings_of(*a), (Strings{"abc"}));
  }
  // The values 0 and 3 would fit u8, but the child's type is compared with the type the metadata
  // names, and empty metadata names u8.
  EXPECT_EQ(rebuild(kUtf8, 1, {}, bytes, {ints<int32_t>({0, 3})}).error().to_string(),
            "Other error: Child 0 has dtype i32, expected u8");
}

TEST(VarBinPlugin, RebuildErrors) {
  const std::vector<BufferHandle> bytes{BufferHandle(buffer_of("abc"))};
  ArrayRef offsets = ints<uint8_t>({0, 3});
  EXPECT_EQ(rebuild(kUtf8, 1, {}, bytes, {offsets, offsets, offsets}).error().to_string(),
            "Other error: Expected 1 or 2 children, got 3");
  EXPECT_EQ(rebuild(kUtf8, 1, {}, {bytes[0], bytes[0]}, {offsets}).error().to_string(),
            "Other error: Expected 1 buffer, got 2");
  // This is the first byte of the longer metadata above without the byte that follows it, so
  // decoding fails before the children matter.
  EXPECT_EQ(rebuild(kUtf8, 1, {0x08}, bytes, {offsets}).error().kind(), ErrorKind::Protobuf);
  // The metadata and the child agree on f32, so the type comparison passes and the integer rule of
  // the array itself refuses it.
  auto f32 = rebuild(kUtf8, 1, {0x08, 0x09}, bytes, {ints<float>({0, 3})});
  EXPECT_EQ(f32.error().to_string(), "Mismatched types error: expected type: non nullable int but instead got f32");
  // The second child becomes the validity. Its single false bit makes row 0 null although the
  // offsets give it the bytes "abc".
  auto nullable = rebuild(kUtf8Null, 1, {}, bytes, {offsets, bools({false})});
  ASSERT_TRUE(nullable.ok());
  EXPECT_TRUE(nullable->scalar_at(0, test::LibraryCtx())->is_null());
  // The largest length has no room for one more offset: len + 1 would wrap to 0. The rebuild must
  // answer with an error, and only its kind is compared.
  EXPECT_EQ(rebuild(kUtf8, UINT64_MAX, {}, bytes, {offsets}).error().kind(), ErrorKind::Other);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// Pins the debug text of both string layouts, including the numbers in it, so a change in layout
// or alignment shows up here.
TEST(VarBinDebug, DataRecords) {
  VarBinArray a = VarBinArray::make(test::ints<uint8_t>({0, 2}), test::buffer_of("hi"),
                                    DType::utf8(Nullability::NonNullable), Validity::non_nullable());
  EXPECT_EQ(to_debug_string(a.array().data<VarBin>()),
            "VarBinData { bytes: BufferHandle(Host(Buffer<u8> { length: 2, alignment: Alignment(1), as_slice: [104, "
            "105] })) }");
  // A view takes 16 bytes: the size 2 in four little-endian bytes, then the value 104, 105 and ten
  // zeros. The value lies in the view itself, so the list of buffers is empty.
  VarBinViewArray v = test::views({"hi"}, DType::utf8(Nullability::NonNullable));
  EXPECT_EQ(to_debug_string(v.data()),
            "VarBinViewData { buffers: [], views: BufferHandle(Host(Buffer<u8> { length: 16, alignment: "
            "Alignment(16), as_slice: [2, 0, 0, 0, 104, 105, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] })) }");
  // Values of up to 12 bytes are held inline, and the buffer index and offset passed in are
  // dropped.
  EXPECT_EQ(to_debug_string(BinaryView::make_view(test::bytes_of("hi"), 0, 0)), "Inlined { size: 2, data: [104, 105] }");
  // At 13 bytes the view becomes a reference: it keeps the size, the first four bytes (48 to 51
  // are "0123") and the given index 1 and offset 2. No such buffer has to exist to build the view.
  EXPECT_EQ(to_debug_string(Buffer<BinaryView>::copy_from({BinaryView::make_view(test::bytes_of("0123456789abc"), 1, 2)})),
            "Buffer<BinaryView> { length: 1, alignment: Alignment(16), as_slice: [Ref { size: 13, prefix: [48, 49, "
            "50, 51], buffer_index: 1, offset: 2 }] }");
}

}  // namespace
}  // namespace tarnel
