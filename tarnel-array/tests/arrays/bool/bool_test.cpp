// Boolean arrays: construction and its checks, validity, masks, values,
// patching, the serialized form and the table's answers.
#include <gtest/gtest.h>

#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/bool/bool_plugin.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Pins down how a boolean array is built, read, patched and serialized, mostly by exact bits and
// exact error texts. An array is a byte buffer with a bit offset below 8, a length, a type and a
// slot for the validity; the tests build it from such parts and read it back through values_of,
// validity() or the encoding's table. Two kinds of failure are kept apart: bad input comes back as
// an error in the result, while a broken precondition stops the program and is caught with
// EXPECT_STOPS. The later tests go through the plugin, the table and the cast and mask rules.
std::vector<bool> bits_of(const BitBuffer& bits) {
  std::vector<bool> out;
  for (const bool b : bits.iter()) out.push_back(b);
  return out;
}

std::vector<bool> values_of(const BoolArray& a) { return bits_of(a.bit_buffer()); }

ArrayRef valid_bits(std::initializer_list<bool> values) {
  return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
}

TEST(BoolArray, TryNewNarrowsToTheBytesThatHoldTheBits) {
  // Bits 13..17 of four bytes: the array keeps bytes 1 and 2, with offset 5.
  ByteBuffer bytes = Buffer<uint8_t>::copy_from({0x00, 0x20, 0x00, 0x00});
  // Bits count from the low end of each byte, so 0x20 in byte 1 is bit 8 + 5 = 13, which becomes
  // row 0. Offset 5 plus five rows makes 10 bits, hence two bytes.
  BoolArray a = BoolArray::make(BitBuffer(bytes, 32).slice(13, 18), Validity::non_nullable());
  EXPECT_EQ(a.offset(), 5u);
  EXPECT_EQ(a.data().bits.len(), 2u);
  // The pointer into the original buffer shows that narrowing shares the bytes and copies nothing.
  EXPECT_EQ(a.data().bits.expect_host().data(), bytes.data() + 1);
  EXPECT_EQ(values_of(a), (std::vector<bool>{true, false, false, false, false}));
}

TEST(BoolArray, ConstructorsCheckTheirParts) {
  EXPECT_EQ(BoolArray::try_new(BitBuffer::new_set(5), Validity::from_array(valid_bits({true, true, true, false})))
                .error()
                .to_string(),
            "Other error: BoolArray of size 5 cannot be built with validity of size 4");
  const BufferHandle one_byte(Buffer<uint8_t>::copy_from({0xff}));
  struct Case {
    uint64_t offset, len;
    const char* error;
  };
  // One byte has 8 bits: 7 + 2 = 9 is too many, while 6 + 2 = 8 just fits. Offset 8 is refused
  // even for zero rows, because the offset must point into the first byte. In the last case the
  // 64-bit sum of 1 and the length is 0, which would seem to fit.
  const Case cases[] = {
      {7, 2, "Other error: provided BufferHandle with offset 7 len 2 had size 8 bits"},
      {6, 2, nullptr},
      {8, 0, "Other error: BitBuffer offset must be <8, got 8"},
      // A length read from a file that makes offset + len wrap must not pass.
      {1, ~uint64_t{0}, "Other error: provided BufferHandle with offset 1 len 18446744073709551615 had size 8 bits"},
  };
  for (const Case& c : cases) {
    auto a = BoolArray::try_from_buffer_handle(one_byte, c.offset, c.len, Validity::non_nullable());
    if (c.error == nullptr) {
      EXPECT_TRUE(a.ok()) << c.offset;
    } else {
      EXPECT_EQ(a.error().to_string(), c.error);
    }
  }
  // new_unchecked and make treat bad parts as the caller's mistake and stop, where try_new and
  // try_from_buffer_handle return an error.
  EXPECT_STOPS(BoolArray::new_unchecked(one_byte, 8, 0, Validity::non_nullable()),
               "BitBufferMeta offset must be < 8, got 8");
  EXPECT_STOPS(BoolArray::make(BitBuffer::new_set(2), Validity::from_array(valid_bits({true}))),
               "Failed to create BoolArray:\n  Other error: BoolArray of size 2 cannot be built with validity of size 1");
}

TEST(BoolArray, ValidityIsReadBackFromTheTypeAndSlot) {
  EXPECT_EQ(BoolArray::from_bools({true}, Validity::non_nullable()).validity().kind(), Validity::Kind::NonNullable);
  EXPECT_EQ(BoolArray::from_bools({true}, Validity::all_valid()).validity().kind(), Validity::Kind::AllValid);
  BoolArray invalid = BoolArray::from_bools({true, false}, Validity::all_invalid());
  EXPECT_EQ(invalid.validity().kind(), Validity::Kind::AllInvalid);
  // An all-invalid validity is held as a constant false array in the slot, so the array has a
  // child although no validity array was passed in.
  EXPECT_EQ(as_constant(invalid.array().slots()[0]), Scalar::from_bool(false));
  EXPECT_EQ(invalid.array().nchildren(), 1u);
  BoolArray some = BoolArray::from_bools({true, false}, Validity::from_array(valid_bits({false, true})));
  EXPECT_EQ(some.validity().kind(), Validity::Kind::Array);
  EXPECT_EQ(some.array().dtype(), DType::boolean(Nullability::Nullable));
}

TEST(BoolArray, ScalarAtReadsTheBitWhateverTheValidity) {
  BoolArray a = BoolArray::from_bools({true, false}, Validity::from_array(valid_bits({false, true})));
  ExecutionCtx ctx(array_library_session());
  // Row 0 is null over a true bit. The table's scalar_at gives the bit and takes no account of the
  // validity; scalar_at on the array reference does, and answers null.
  auto raw = a.array().vtable().scalar_at(a.array(), 0, ctx);
  EXPECT_EQ(*raw, Scalar::boolean(true, Nullability::Nullable));
  EXPECT_TRUE(a.array().scalar_at(0, test::LibraryCtx())->is_null());
  EXPECT_EQ(*a.array().scalar_at(1, test::LibraryCtx()), Scalar::boolean(false, Nullability::Nullable));
  // Row 2 is one past the end; value() returns no result that could carry an error, so it stops.
  EXPECT_STOPS((void)a.value(2), "assertion failed: index < self.len");
}

TEST(BoolArray, Masks) {
  ExecutionCtx ctx(array_library_session());
  EXPECT_EQ(BoolArray::from_bools({true, true}, Validity::non_nullable()).to_mask(ctx).kind(), Mask::Kind::AllTrue);
  // What counts is that no row is null, not how the validity is stored: an array of true bits is
  // accepted, while an all-invalid validity stops.
  BoolArray all_valid = BoolArray::from_bools({true, false}, Validity::from_array(valid_bits({true, true})));
  EXPECT_EQ(bits_of(all_valid.to_mask(ctx).values()->bit_buffer()), (std::vector<bool>{true, false}));
  EXPECT_STOPS((void)BoolArray::from_bools({true}, Validity::all_invalid()).to_mask(ctx),
               "Assertion failed error: cannot convert nullable boolean array to mask");

  // A null row counts as false whatever its bit. Row 1 is true but null, so true, true, false,
  // true becomes true, false, false, true.
  BoolArray some = BoolArray::from_bools({true, true, false, true}, Validity::from_array(valid_bits({true, false, true, true})));
  EXPECT_EQ(bits_of(some.to_mask_fill_null_false(ctx).values()->bit_buffer()),
            (std::vector<bool>{true, false, false, true}));
  EXPECT_TRUE(BoolArray::from_bools({true}, Validity::all_invalid()).to_mask_fill_null_false(ctx).all_false());
}

TEST(BoolArray, PatchWritesTheValuesAtTheirRows) {
  ExecutionCtx ctx(array_library_session());
  // Patch indices include the patches' offset, which is taken off to find the row: with offset 10,
  // indices 11 and 13 write rows 1 and 3. Both offsets must give the same rows.
  for (const uint64_t offset : {uint64_t{0}, uint64_t{10}}) {
    ArrayRef indices = PrimitiveArray::from_values<uint32_t>(
                           {static_cast<uint32_t>(offset + 1), static_cast<uint32_t>(offset + 3)}, Validity::non_nullable())
                           .into_array();
    Patches patches = *Patches::try_new(4, offset, indices, valid_bits({true, false}));
    BoolArray base = BoolArray::from_bools({false, false, false, true}, Validity::non_nullable());
    auto patched = std::move(base).patch(patches, ctx);
    ASSERT_TRUE(patched.ok()) << patched.error().to_string();
    // Row 3 goes from true to false, so a patch has to clear bits as well as set them.
    EXPECT_EQ(values_of(*patched), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(patched->validity().kind(), Validity::Kind::NonNullable);
  }
}

TEST(BoolArray, PatchWritesInPlaceWhenItHoldsTheBytesAlone) {
  ExecutionCtx ctx(array_library_session());
  Patches patches = *Patches::try_new(
      3, 0, PrimitiveArray::from_values<uint8_t>({2}, Validity::non_nullable()).into_array(), valid_bits({true}));
  // Nothing else holds this buffer and the array is moved into patch, so the bytes can be reused.
  // The address is noted before the move, since `unique` must not be read afterwards.
  BoolArray unique = BoolArray::from_bit_buffer(BitBufferMut::new_unset(3).freeze());
  const uint8_t* bytes = unique.data().bits.expect_host().data();
  BoolArray patched = *std::move(unique).patch(patches, ctx);
  EXPECT_EQ(patched.data().bits.expect_host().data(), bytes);

  BoolArray shared = BoolArray::from_bit_buffer(BitBufferMut::new_unset(3).freeze());
  // A second holder of the same bytes forces patch to work on a copy; writing in place would also
  // turn row 2 of `holder` true.
  BoolArray holder = shared;
  BoolArray copy = *std::move(shared).patch(patches, ctx);
  EXPECT_EQ(values_of(copy), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(values_of(holder), (std::vector<bool>{false, false, false}));
}

TEST(BoolArray, PatchIndicesOutsideTheArrayAreErrors) {
  // Patches rebuilt from a corrupt file's slots are not checked: an index
  // may still lie beyond the array.
  ExecutionCtx ctx(array_library_session());
  Patches patches = Patches::from_parts_unchecked(
      4, 0, PrimitiveArray::from_values<uint16_t>({9, 1}, Validity::non_nullable()).into_array(),
      valid_bits({true, true}), std::nullopt, std::nullopt);
  // patch has to compare each index with the length itself, or index 9 would be written beyond the
  // four rows.
  auto patched = BoolArray::from_bit_buffer(BitBuffer::new_unset(4)).patch(patches, ctx);
  EXPECT_EQ(patched.error().to_string(), "Other error: index 9 exceeds len 4");
}

TEST(BoolArray, PatchCarriesTheValuesValidity) {
  ExecutionCtx ctx(array_library_session());
  // The second patch value is null over a true bit and goes to row 2. The bit is written there all
  // the same, and the validity becomes true, true, false: row 0 takes the patch's valid flag, row
  // 1 keeps its own, row 2 turns null.
  ArrayRef values = BoolArray::from_bools({true, true}, Validity::from_array(valid_bits({true, false}))).into_array();
  Patches patches = *Patches::try_new(
      3, 0, PrimitiveArray::from_values<uint64_t>({0, 2}, Validity::non_nullable()).into_array(), values);
  BoolArray patched = *BoolArray::from_bools({false, false, false}, Validity::all_valid()).patch(patches, ctx);
  EXPECT_EQ(values_of(patched), (std::vector<bool>{true, false, true}));
  auto valid = patched.validity().to_logical(3, ctx);
  EXPECT_EQ(bits_of(valid->values()->bit_buffer()), (std::vector<bool>{true, true, false}));
  // The same patches on a non-nullable array are refused, since its type leaves no room for a
  // null.
  EXPECT_EQ(BoolArray::from_bools({false, false, false}, Validity::non_nullable()).patch(patches, ctx).error().to_string(),
            "Other error: Can't patch a non-nullable validity with nullable validity");
}

TEST(BoolArray, Metadata) {
  // The metadata is a protobuf message holding the bit offset: 0x08 is the tag of field 1 as a
  // varint and 0x05 its value. Offset 0 is the default and is written as no bytes at all, as the
  // first check shows.
  BitBuffer offset5 = BitBuffer::new_with_offset(Buffer<uint8_t>::copy_from({0xff, 0xff}), 3, 5);
  EXPECT_TRUE(BoolArray::from_bools({true}, Validity::non_nullable()).serialize_metadata().empty());
  EXPECT_EQ(BoolArray::from_bit_buffer(offset5).serialize_metadata(), (std::vector<uint8_t>{0x08, 0x05}));
}

TarnelResult<ArrayRef> deserialize(const DType& dtype, uint64_t len, std::vector<uint8_t> metadata,
                                   std::vector<BufferHandle> buffers, std::vector<ArrayRef> children) {
  // Calling the plugin with parts made by hand lets a test pass metadata, buffers and children
  // that do not fit together.
  const ArrayPluginRef plugin = array_plugin<BoolPlugin>();
  return plugin.deserialize(dtype, len, metadata, buffers, ArrayChildrenVec(std::move(children)),
                            array_library_session());
}

TEST(BoolPlugin, RebuildsArraysAndRefusesBadInput) {
  const DType nullable = DType::boolean(Nullability::Nullable);
  const BufferHandle byte(Buffer<uint8_t>::copy_from({0b0000'0110}));
  // Offset 1 and length 2 select bits 1 and 2 of 0b0000'0110, both true.
  auto a = deserialize(nullable, 2, {0x08, 0x01}, {byte}, {});
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  // Without a child the validity follows from the type: a nullable array is all valid, a
  // non-nullable one has no validity to speak of. With a child, that child is the validity.
  EXPECT_EQ(BoolArray::from_array(*a)->validity().kind(), Validity::Kind::AllValid);
  EXPECT_EQ(values_of(*BoolArray::from_array(*a)), (std::vector<bool>{true, true}));
  EXPECT_EQ(BoolArray::from_array(*deserialize(DType::boolean(Nullability::NonNullable), 2, {}, {byte}, {}))
                ->validity()
                .kind(),
            Validity::Kind::NonNullable);
  auto with_child = deserialize(nullable, 2, {}, {byte}, {valid_bits({true, false})});
  ASSERT_TRUE(with_child.ok());
  EXPECT_EQ(BoolArray::from_array(*with_child)->validity().kind(), Validity::Kind::Array);
  // Unknown fields are skipped.
  EXPECT_TRUE(deserialize(nullable, 2, {0x38, 0x01}, {byte}, {}).ok());

  struct Case {
    std::vector<uint8_t> metadata;
    size_t buffers;
    size_t children;
    uint64_t len;
    std::string error;
  };
  // The first metadata gives field 1 the length-delimited wire type instead of a varint, so
  // decoding itself fails. The second decodes well, but its 9 is no legal bit offset. The others
  // have a wrong number of buffers or children, or ask for nine rows from the 8 bits of one byte.
  const Case cases[] = {
      {{0x0a, 0x00}, 1, 0, 2, "BoolMetadata.offset"},
      {{0x08, 0x09}, 1, 0, 2, "Other error: BitBuffer offset must be <8, got 9"},
      {{}, 2, 0, 2, "Other error: Expected 1 buffer, got 2"},
      {{}, 1, 2, 2, "Other error: Expected 0 or 1 child, got 2"},
      {{}, 1, 0, 9, "Other error: provided BufferHandle with offset 0 len 9 had size 8 bits"},
  };
  for (const Case& c : cases) {
    std::vector<BufferHandle> buffers(c.buffers, byte);
    std::vector<ArrayRef> children(c.children, valid_bits({true, false}));
    auto r = deserialize(nullable, c.len, c.metadata, buffers, children);
    ASSERT_FALSE(r.ok());
    // Only part of the text is compared, because for the decoding failure the table names just the
    // field; its kind is checked after the loop.
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
  }
  auto bad_wire = deserialize(nullable, 2, {0x0a, 0x00}, {byte}, {});
  EXPECT_EQ(bad_wire.error().kind(), ErrorKind::Protobuf);
}

TEST(BoolPlugin, IsRegisteredInTheDefaultRegistry) {
  EXPECT_TRUE(ArraySession::default_registry().find(Bool::id()).has_value());
}

TEST(BoolTable, Answers) {
  BoolArray a = BoolArray::from_bools({true, false, true}, Validity::all_invalid());
  const ArrayRef& r = a.array();
  EXPECT_EQ(r.encoding_id().as_str(), "tarnel.bool");
  EXPECT_TRUE(r.is_canonical());
  EXPECT_EQ(r.vtable().buffer_names(r), std::vector<std::string>{"bits"});
  EXPECT_EQ(r.vtable().children_names(r), std::vector<std::string>{"validity"});
  std::string metadata;
  r.vtable().fmt_metadata(r, metadata);
  EXPECT_EQ(metadata, "offset: 0");
  ArrayRef same = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  // The two arrays have equal bits but differ in type and validity. The table compares only the
  // encoding's own data, so by value they are equal, while by identity the separately built
  // buffers differ.
  EXPECT_TRUE(r.vtable().array_eq(r, same, EqPrecision::Value));
  EXPECT_FALSE(r.vtable().array_eq(r, same, EqPrecision::Identity));

  // Buffer replacement keeps the offset and length and checks the size.
  auto replaced = r.vtable().with_buffers(r, {BufferHandle(Buffer<uint8_t>::copy_from({0x02}))});
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(values_of(*BoolArray::from_array(*replaced)), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(r.vtable().with_buffers(r, {}).error().to_string(), "Other error: Expected 1 buffer, got 0");
  // An empty handle has 0 bits and cannot hold three rows. Without this check, later reads would
  // run past the buffer.
  EXPECT_EQ(r.vtable().with_buffers(r, {BufferHandle()}).error().to_string(),
            "Other error: BoolArray buffer with offset 0 cannot back outer length 3 (buffer bits = 0)");
}

TEST(BoolTable, ValidationOfRebuiltSlots) {
  BoolArray a = BoolArray::from_bools({true, false}, Validity::all_valid());
  // Rebuilds `a` from its own data, type and length with another validity in the slot, so the
  // outcome depends on that child alone.
  auto rebuild = [&](ArrayRef validity) {
    ArraySlots slots{std::move(validity)};
    return try_from_parts(ArrayParts<Bool>{a.data(), a.dtype(), a.len(), std::move(slots), std::nullopt});
  };
  // A constant true validity is accepted even with 9 rows over an array of 2, whereas a validity
  // held as bits must match the length: 1 against 2 is an error.
  EXPECT_TRUE(rebuild(ConstantArray::new_bool(true, 9)).ok());
  EXPECT_EQ(rebuild(valid_bits({true})).error().to_string(),
            "Other error: BoolArray validity len 1 does not match outer length 2");
  // The slot is left empty so that the type is the only part that does not fit.
  ArraySlots none{ArrayRef()};
  EXPECT_EQ(try_from_parts(ArrayParts<Bool>{a.data(), DType::primitive(PType::U8, Nullability::NonNullable), 2,
                                            std::move(none), std::nullopt})
                .error()
                .to_string(),
            "Other error: Expected bool dtype, got Primitive(U8, NonNullable)");
}

TEST(BoolRules, CastAndMask) {
  BoolArray a = BoolArray::from_bools({true, false, true}, Validity::non_nullable());
  // cast_rule can answer in three ways: with a new array, with an empty optional when it leaves
  // the cast to others, or with an error when the cast cannot succeed. It gets no execution
  // context, so a validity array it would have to read, as in `some`, falls under the second.
  auto nullable = a.cast_rule(DType::boolean(Nullability::Nullable));
  ASSERT_TRUE(nullable.ok() && nullable->has_value());
  EXPECT_EQ(BoolArray::from_array(**nullable)->validity().kind(), Validity::Kind::AllValid);
  EXPECT_FALSE(a.cast_rule(DType::primitive(PType::U8, Nullability::NonNullable))->has_value());
  BoolArray some = BoolArray::from_bools({true, false, true}, Validity::from_array(valid_bits({true, false, true})));
  EXPECT_FALSE(some.cast_rule(DType::boolean(Nullability::NonNullable))->has_value());
  // An all-invalid validity needs no reading to know that the rows are null, so the rule can
  // refuse at once.
  EXPECT_EQ(BoolArray::from_bools({true}, Validity::all_invalid()).cast_rule(DType::boolean(Nullability::NonNullable))
                .error()
                .to_string(),
            "Invalid argument error: Cannot cast AllInvalid to NonNullable");

  // The optimizer folds a mask parent into the same bits.
  auto masked = mask_array(a.array(), valid_bits({true, true, false}), &array_library_session());
  ASSERT_TRUE(masked.ok()) << masked.error().to_string();
  ASSERT_TRUE(masked->is<Bool>());
  EXPECT_TRUE(masked->dtype().is_nullable());
  ExecutionCtx ctx(array_library_session());
  BoolArray m = *BoolArray::from_array(*masked);
  // Masking changes the validity only: row 2 keeps its true bit and becomes null because its mask
  // bit is false.
  EXPECT_EQ(values_of(m), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(bits_of(m.validity().to_logical(3, ctx)->values()->bit_buffer()), (std::vector<bool>{true, true, false}));
}

}  // namespace
}  // namespace tarnel
