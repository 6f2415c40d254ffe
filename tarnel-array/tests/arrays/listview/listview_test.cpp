// List-view arrays: validation of the rows, the slots and their read-back,
// row values, and the plug-in's metadata and rebuild.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/listview/listview_plugin.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/encoding_metadata.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// The validity parameter lets a test build nullable sizes, which validation must refuse even when
// no row is null.
template <class T>
ArrayRef values(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

ArrayRef bools(std::initializer_list<bool> v) { return BoolArray::from_bools(v, Validity::non_nullable()).into_array(); }

// Runs the checks without building an array, in a fresh context, so one case cannot influence the
// next.
TarnelResult<void> validate(ArrayRef elements, ArrayRef offsets, ArrayRef sizes,
                            Validity validity = Validity::non_nullable()) {
  ExecutionCtx ctx(array_library_session());
  return ListViewArray::validate(elements, offsets, sizes, validity, ctx);
}

// Turns success into the text "ok", so a table needs a single expected string for passing and
// failing cases alike.
std::string error_of(TarnelResult<void> r) { return r.ok() ? "ok" : r.error().to_string(); }

TEST(ListViewValidate, RowsMustLieWithinTheElements) {
  // The rows are checked against the length, 5; the element values play no part.
  const ArrayRef five = values<int32_t>({1, 2, 3, 4, 5});
  struct Case {
    const char* name;
    ArrayRef offsets;
    ArrayRef sizes;
    std::string expected;
  };
  // An offset equal to the length is allowed with size 0, as 5 + 0 = 5, and has its own message
  // for any other size. The u64 case needs an overflow check before the bounds check: UINT64_MAX +
  // 1 wraps to 0, which would look in range. Offsets and sizes are also refused for their type
  // alone, as with the nullable sizes that contain no null.
  const Case cases[] = {
      {"no rows", values<uint32_t>({}), values<uint8_t>({}), "ok"},
      {"overlapping, out of order", values<uint32_t>({3, 0}), values<uint16_t>({2, 3}), "ok"},
      {"empty row at the end", values<uint8_t>({5}), values<uint8_t>({0}), "ok"},
      {"row past the end", values<uint8_t>({5}), values<uint8_t>({1}),
       "Other error: views to the end of the elements array (length 5) must have size 0 (had size 1)"},
      {"row across the end", values<uint64_t>({4}), values<uint32_t>({2}),
       "Other error: offset[0] + size[0] = 4 + 2 = 6 exceeds elements length 5"},
      {"overflowing row", values<uint64_t>({UINT64_MAX}), values<uint8_t>({1}),
       "Other error: offset[0] (18446744073709551615) + size[0] (1) would overflow u64"},
      // Signed offsets and sizes hold counts: a negative one is refused.
      {"negative offset", values<int16_t>({0, -1}), values<int8_t>({0, 0}),
       "Other error: offset[1] (-1) must not be negative"},
      {"negative size", values<uint8_t>({0}), values<int64_t>({-3}), "Other error: size[0] (-3) must not be negative"},
      {"float offsets", values<float>({0}), values<uint8_t>({1}),
       "Other error: offsets must be non-nullable integer array, got f32"},
      {"nullable sizes", values<uint8_t>({0}), values<uint32_t>({1}, Validity::all_valid()),
       "Other error: sizes must be non-nullable integer array, got u32?"},
      {"lengths differ", values<uint8_t>({0, 0, 0}), values<uint8_t>({1, 1}),
       "Other error: offsets and sizes must have the same length, got 3 and 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(validate(five, c.offsets, c.sizes)), c.expected) << c.name;

  // Null rows obey the same bounds; the validity's own length is checked first.
  EXPECT_EQ(error_of(validate(five, values<uint8_t>({9}), values<uint8_t>({0}), Validity::all_invalid())),
            "Other error: offset[0] + size[0] = 9 + 0 = 9 exceeds elements length 5");
  // Three rows meet four validity bits. The rows themselves fit the elements, so the length is the
  // one thing wrong.
  EXPECT_EQ(error_of(validate(five, values<uint8_t>({0, 0, 0}), values<uint8_t>({1, 1, 1}),
                              Validity::from_array(bools({true, true, false, true})))),
            "Other error: validity with size 4 does not match array size 3");
}

// The slot alone does not determine the validity. When it is empty, the dtype decides: a
// non-nullable list reads as NonNullable and a nullable one as AllValid. AllInvalid must therefore
// fill the slot, or it would read back as all valid.
TEST(ListViewArray, ValidityIsStoredInTheLastSlotAndReadBack) {
  const ArrayRef elements = values<uint8_t>({1, 2, 3});
  struct Case {
    const char* name;
    Validity validity;
    Nullability nullability;
    bool slot_filled;
    Validity::Kind read;
  };
  // In the constant case the slot is filled with a constant true array, yet it reads back as
  // AllValid and not as an array. The kind written and the kind read can differ.
  const Case cases[] = {
      {"non-nullable", Validity::non_nullable(), Nullability::NonNullable, false, Validity::Kind::NonNullable},
      {"all valid", Validity::all_valid(), Nullability::Nullable, false, Validity::Kind::AllValid},
      {"all invalid", Validity::all_invalid(), Nullability::Nullable, true, Validity::Kind::AllInvalid},
      {"constant true", Validity::from_array(ConstantArray::new_bool(true, 2)), Nullability::Nullable, true,
       Validity::Kind::AllValid},
      {"bits", Validity::from_array(bools({true, false})), Nullability::Nullable, true, Validity::Kind::Array},
  };
  for (const Case& c : cases) {
    TarnelResult<ListViewArray> a =
        ListViewArray::try_new(elements, values<uint8_t>({0, 1}), values<uint8_t>({1, 2}), c.validity, test::LibraryCtx());
    ASSERT_TRUE(a.ok()) << c.name << ": " << a.error().to_string();
    EXPECT_EQ(a->dtype(), DType::list(elements.dtype(), c.nullability)) << c.name;
    // There are four slots even when the validity is absent; its slot is then empty, not left out.
    ASSERT_EQ(a->array().slots().size(), 4u);
    EXPECT_EQ(static_cast<bool>(a->array().slots()[3]), c.slot_filled) << c.name;
    EXPECT_EQ(a->validity().kind(), c.read) << c.name;
    // The generic array handle must report the same validity as the typed one.
    EXPECT_EQ(a->array().validity()->kind(), c.read) << c.name;
  }
}

TEST(ListViewArray, RowsReadAsListScalars) {
  // Row 2 starts at offset 3, the end of the elements, which is valid because its size is 0. Row 1
  // has a real window holding 10, but its null bit takes precedence.
  ListViewArray a = ListViewArray::try_new(values<int32_t>({10, 20, 30}), values<int64_t>({1, 0, 3}),
                                           values<uint8_t>({2, 1, 0}), Validity::from_array(bools({true, false, true})), test::LibraryCtx())
                        .value();
  const ArrayRef& array = a.array();
  EXPECT_EQ(array.scalar_at(0, test::LibraryCtx())->to_string(), "[20i32, 30i32]");
  EXPECT_TRUE(array.scalar_at(1, test::LibraryCtx())->is_null());
  EXPECT_EQ(array.scalar_at(2, test::LibraryCtx())->to_string(), "[]");
  // Reading a scalar past the last row gives an error in the result, whereas offset_at stops the
  // program for such an index.
  EXPECT_EQ(array.scalar_at(3, test::LibraryCtx()).error().kind(), ErrorKind::OutOfBounds);
}

// Offsets of a float type never pass validation; one built unchecked is an
// internal error when a row is read in place.
TEST(ListViewArray, FloatOffsetsReadInPlaceAreAnInternalError) {
  // Skips validation, which would refuse f32 offsets. The unchecked constructor leaves the type
  // rules to its caller.
  const ListViewArray a = ListViewArray::new_unchecked(values<int32_t>({1, 2}), values<float>({0}),
                                                       values<uint8_t>({1}), Validity::non_nullable());
  EXPECT_STOPS((void)a.offset_at(0, test::LibraryCtx()), "Unsupported ptype f32");
}

// The check that runs whenever a record becomes a handle.
TarnelResult<ArrayRef> wrap(const ListViewArray& like, ArraySlots slots, uint64_t len) {
  // Takes the dtype from `like` and the slots and length from the caller, so a test can make one
  // of them disagree with the rest.
  return try_from_parts<ListView>(ArrayParts<ListView>{ListViewData{}, like.dtype(), len, std::move(slots), std::nullopt});
}

// Structural mismatches in length, dtype or slot count come back as errors, while an empty handle
// in a required slot stops the program.
TEST(ListViewArray, SlotsMustMatchTheRecord) {
  ListViewArray a = ListViewArray::try_new(values<int32_t>({1, 2}), values<uint8_t>({0, 1}), values<uint8_t>({1, 1}),
                                           Validity::non_nullable(), test::LibraryCtx())
                        .value();
  // This is a reference into `a`. The changed versions below are copies, and wrap takes its slots
  // by value, so the original stays intact for each check.
  const ArraySlots& slots = a.array().slots();
  auto error = [](TarnelResult<ArrayRef> r) { return r.ok() ? "ok" : r.error().to_string(); };
  // The untouched parts are accepted first, so the failures that follow come from the one thing
  // changed in each.
  EXPECT_EQ(error(wrap(a, slots, 2)), "ok");
  EXPECT_EQ(error(wrap(a, slots, 3)), "Other error: ListViewArray length 2 does not match outer length 3");
  ArraySlots other_elements = slots;
  // The list dtype is derived from the elements, so i64 elements imply list(i64) while the record
  // still says list(i32).
  other_elements[0] = values<int64_t>({1, 2});
  EXPECT_EQ(error(wrap(a, other_elements, 2)),
            "Other error: ListViewArray dtype list(i64) does not match outer dtype list(i32)");
  // Drops the validity slot, which is empty here anyway. The count is still wrong: an empty slot
  // must be present.
  ArraySlots three(slots.begin(), slots.begin() + 3);
  EXPECT_EQ(error(wrap(a, three, 2)), "Other error: ListViewArray expected 4 slots, found 3");
  ArraySlots missing = slots;
  // An empty handle is acceptable in the validity slot but not here, because the sizes are needed
  // to read a row.
  missing[2] = ArrayRef();
  EXPECT_STOPS((void)wrap(a, missing, 2), "Assertion failed error: ListViewArray sizes slot");
}

TEST(ListViewArray, FlagAndElementUsage) {
  ListViewArray a = ListViewArray::try_new(values<int32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), values<uint32_t>({6, 2}),
                                           values<uint32_t>({3, 2}), Validity::non_nullable(), test::LibraryCtx())
                        .value();
  // try_new does not set the flag; a caller has to ask for it.
  EXPECT_FALSE(a.is_zero_copy_to_list());
  // Returns a second handle over the same elements and leaves `a` unflagged. The rows, 6..9 before
  // 2..4, are not compared with the flag, so a caller who sets it must know they are back to back.
  ListViewArray flagged = a.with_zero_copy_to_list(true);
  EXPECT_TRUE(flagged.is_zero_copy_to_list());
  EXPECT_TRUE(flagged.elements().ptr_eq(a.elements()));
  ExecutionCtx ctx(array_library_session());
  // Uses the unflagged `a`, so the rows are searched: the lowest offset is 2 and the highest end
  // is 6 + 3 = 9. A flagged array would answer from its first and last rows.
  EXPECT_EQ(a.referenced_element_bounds(ctx).value(), (std::pair<uint64_t, uint64_t>{2, 9}));
  // The rows hold 3 + 2 = 5 of the 10 elements. The bounds span seven, so the density does not
  // come from them: the gap 4..6 is not counted.
  EXPECT_FLOAT_EQ(a.element_density(ctx).value(), 0.5f);
  ListViewArray no_rows =
      ListViewArray::try_new(values<int32_t>({1}), values<uint8_t>({}), values<uint8_t>({}), Validity::non_nullable(), test::LibraryCtx())
          .value();
  EXPECT_EQ(no_rows.element_density(ctx).value(), 0.0f);
}

// ---- The plug-in -------------------------------------------------------------------

TarnelResult<ArrayRef> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                             std::vector<ArrayRef> children, std::vector<BufferHandle> buffers = {}) {
  // The dtype and row count are given by the caller, while the metadata supplies the element count
  // and the integer types of offsets and sizes.
  return array_plugin<ListViewPlugin>().deserialize(dtype, len, metadata, buffers,
                                                    ArrayChildrenVec(std::move(children)), TarnelSession::empty());
}

TEST(ListViewPlugin, MetadataRoundTrips) {
  // Twelve elements against five rows keeps the two lengths apart, so mixing them up would show in
  // the metadata.
  std::vector<int32_t> twelve(12, 7);
  ListViewArray a = ListViewArray::try_new(values<int32_t>(twelve), values<uint32_t>({0, 2, 4, 6, 8}),
                                           values<uint16_t>({2, 2, 2, 2, 4}), Validity::non_nullable(), test::LibraryCtx())
                        .value();
  std::vector<uint8_t> metadata = array_plugin<ListViewPlugin>().serialize_metadata(a.array()).value();
  EXPECT_EQ(proto::ListViewMetadata::decode(metadata).value(),
            (proto::ListViewMetadata{12, ptype_code(PType::U32), ptype_code(PType::U16)}));

  // The dtype is made nullable while only three children are given. With no validity child, such
  // an array reads as AllValid.
  const DType nullable = DType::list(a.elements().dtype(), Nullability::Nullable);
  TarnelResult<ArrayRef> rebuilt = build(nullable, 5, metadata, {a.elements(), a.offsets(), a.sizes()});
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  EXPECT_EQ(rebuilt->validity()->kind(), Validity::Kind::AllValid);
  EXPECT_EQ(rebuilt->encoding_id().as_str(), "tarnel.listview");

  ListViewArray empty = ListViewArray::try_new(values<int32_t>({}), values<uint8_t>({}), values<uint8_t>({}),
                                               Validity::non_nullable(), test::LibraryCtx())
                            .value();
  // No elements and u8 for both integer types leave all three fields at zero. Protobuf omits
  // fields at their default, so the encoding is zero bytes long.
  std::vector<uint8_t> defaults = array_plugin<ListViewPlugin>().serialize_metadata(empty.array()).value();
  EXPECT_TRUE(defaults.empty());
  // Zero bytes must also decode, back to an empty array with u8 offsets and sizes.
  EXPECT_TRUE(build(empty.dtype(), 0, defaults, {empty.elements(), empty.offsets(), empty.sizes()}).ok());
}

TEST(ListViewPlugin, RebuildRejectsBadParts) {
  // Describes two elements with u8 offsets and sizes, which matches the good children below, so
  // each rejection comes from the part a call changes.
  const std::vector<uint8_t> metadata = proto::encode_to_vec(proto::ListViewMetadata{2, 0, 0});
  const ArrayRef elements = values<int32_t>({1, 2});
  const ArrayRef ends = values<uint8_t>({0, 1});
  const DType list = DType::list(elements.dtype(), Nullability::NonNullable);
  auto error = [](TarnelResult<ArrayRef> r) { return r.ok() ? "ok" : r.error().to_string(); };
  EXPECT_EQ(error(build(list, 2, metadata, {elements, ends})),
            "Other error: `ListViewArray::build` expects 3 or 4 children, got 2");
  // The fourth child, the validity, is optional; a fifth has no place.
  EXPECT_EQ(error(build(list, 2, metadata, {elements, ends, ends, bools({true, true}), ends})),
            "Other error: `ListViewArray::build` expects 3 or 4 children, got 5");
  // Both the dtype and the buffer are wrong here, and the error names the buffer, so buffers are
  // checked before the dtype.
  EXPECT_EQ(error(build(DType::utf8(Nullability::NonNullable), 2, metadata, {elements, ends, ends},
                        {BufferHandle(ByteBuffer::copy_from({1}))})),
            "Other error: `ListViewArray::build` expects no buffers");
  const DType strct = DType::struct_(StructFields::from_dtypes(FieldNames({"a"}), {elements.dtype()}),
                                     Nullability::NonNullable);
  // Children, metadata and buffers are all as expected here, so the check reaches the dtype, and
  // the message names the one it was given.
  EXPECT_EQ(error(build(strct, 2, metadata, {elements, ends, ends})),
            fmt::format("Other error: Expected List dtype, got {}", strct));
  // A row beyond the elements is caught by the rebuild's validation.
  EXPECT_EQ(error(build(list, 2, metadata, {elements, values<uint8_t>({0, 2}), values<uint8_t>({1, 1})})),
            "Other error: views to the end of the elements array (length 2) must have size 0 (had size 1)");
  // In protobuf's variable-length integers a set high bit says another byte follows. None does, so
  // decoding fails at the first field tag.
  const std::vector<uint8_t> garbage{0xff};
  EXPECT_EQ(build(list, 2, garbage, {elements, ends, ends}).error().kind(), ErrorKind::Protobuf);
}

}  // namespace
}  // namespace tarnel
