// Primitive arrays: assembly of the validity, the constructors from typed
// buffers, bytes and handles, and the typed accessors.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "array/device_buffer_fake.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// The flags are non-nullable themselves, so the result can serve directly as a validity child:
// true marks a valid row, false a null one.
ArrayRef bools(std::initializer_list<bool> values) {
  return BoolArray::from_bools(values, Validity::non_nullable()).into_array();
}

// T has to be the array's exact element type, because as_slice stops on any other. The values are
// copied out so that whole rows can be compared as vectors.
template <class T>
std::vector<T> values_of(const PrimitiveArray& a) {
  auto s = a.as_slice<T>();
  return {s.begin(), s.end()};
}

using test::FakeDevice;

TEST(PrimitiveArray, ValidityIsStoredInTheTypeAndSlot) {
  const std::vector<int32_t> five{1, 2, 3, 4, 5};
  // One row per way of giving validity: what goes in, the nullability it puts in the dtype,
  // whether slot 0 is filled, and the kind that validity() reads back.
  struct Case {
    Validity validity;
    Nullability nullability;
    bool slot;
    Validity::Kind read;
  };
  // Non-nullable and all-valid both leave the slot empty and differ only in the dtype's
  // nullability, so reading back needs both dtype and slot. An empty slot under a nullable type
  // means all valid. It must never stand for all invalid, which is why that case fills the slot.
  const Case cases[] = {
      {Validity::non_nullable(), Nullability::NonNullable, false, Validity::Kind::NonNullable},
      {Validity::all_valid(), Nullability::Nullable, false, Validity::Kind::AllValid},
      {Validity::all_invalid(), Nullability::Nullable, true, Validity::Kind::AllInvalid},
      {Validity::from_array(bools({true, false, true, true, false})), Nullability::Nullable, true,
       Validity::Kind::Array},
  };
  for (const Case& c : cases) {
    PrimitiveArray a = PrimitiveArray::from_values<int32_t>(five, c.validity);
    EXPECT_EQ(a.len(), 5u);
    EXPECT_EQ(a.array().dtype(), DType::primitive(PType::I32, c.nullability));
    EXPECT_EQ(static_cast<bool>(a.array().slots()[0]), c.slot);
    EXPECT_EQ(a.validity().kind(), c.read);
  }
  // The all-invalid slot is a constant false of the array's length.
  PrimitiveArray invalid = PrimitiveArray::from_values<int32_t>(five, Validity::all_invalid());
  const ArrayRef& slot = invalid.array().slots()[0];
  EXPECT_EQ(slot.len(), 5u);
  // Reading back as AllInvalid, checked above, rests on this form: a constant false in the slot,
  // not a bool array that happens to hold five falses.
  EXPECT_EQ(as_constant(slot), Scalar::from_bool(false));
  // A validity array is shared, never copied.
  ArrayRef valid = bools({true, false, true, true, false});
  // ptr_eq compares identity, so a copy with equal contents would fail here.
  EXPECT_TRUE(PrimitiveArray::from_values<int32_t>(five, Validity::from_array(valid)).array().slots()[0].ptr_eq(valid));
}

TEST(PrimitiveArray, ValidityOfAnotherLengthStops) {
  // Four values meet three validity rows. from_values returns a plain array with no error channel,
  // so the mismatch has to stop the program.
  EXPECT_STOPS(PrimitiveArray::from_values<int32_t>({1, 2, 3, 4}, Validity::from_array(bools({true, true, false}))),
               "PrimitiveArray construction failed:\n  Invalid argument error: Buffer and validity length mismatch: "
               "buffer=4, validity=3");
}

TEST(PrimitiveArray, EmptyAndPartsAndRecordLength) {
  // A default buffer has no elements. Each accessor must still answer with an empty view when
  // asked for the right type.
  PrimitiveArray empty = PrimitiveArray::from_buffer(Buffer<int64_t>(), Validity::non_nullable());
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(empty.as_slice<int64_t>().empty());
  EXPECT_TRUE(empty.typed_buffer<int64_t>().is_empty());

  Buffer<uint16_t> values = Buffer<uint16_t>::copy_from({7, 8});
  // The address is noted before the buffer goes into an array. Finding it again in the parts shows
  // that neither from_buffer nor into_parts copied the values.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values.data());
  PrimitiveArray::Parts parts = PrimitiveArray::from_buffer(values, Validity::all_valid()).into_parts();
  EXPECT_EQ(parts.ptype, PType::U16);
  EXPECT_EQ(parts.validity.kind(), Validity::Kind::AllValid);
  EXPECT_EQ(parts.buffer.expect_host().data(), bytes);

  ByteBuffer ten = Buffer<uint8_t>::zeroed(10);
  // The length is derived from the bytes, rounding down: 10 / 4 gives 2 whole u32 values and
  // leaves two bytes uncounted, while the same bytes as u8 give 10.
  EXPECT_EQ((PrimitiveData{BufferHandle(ten), PType::U32}.len()), 2u);
  EXPECT_EQ((PrimitiveData{BufferHandle(ten), PType::U8}.len()), 10u);
}

TEST(PrimitiveArray, TypedAccessNeverConverts) {
  PrimitiveArray a = PrimitiveArray::from_values<int32_t>({1, -2}, Validity::non_nullable());
  EXPECT_EQ(values_of<int32_t>(a), (std::vector<int32_t>{1, -2}));
  // Equal width is not enough. u32 and f32 are both 4 bytes wide like i32, yet both are refused;
  // reading the bits as another type goes through reinterpret_cast_.
  EXPECT_STOPS((void)a.as_slice<uint32_t>(), "Other error: Attempted to get slice of type u32 from array of type i32");
  EXPECT_STOPS((void)a.typed_buffer<float>(), "Other error: Attempted to get buffer of type f32 from array of type i32");
  // into_buffer and into_buffer_mut consume the array they are called on, so each gets its own
  // copy and `a` stays usable for the next line.
  EXPECT_STOPS((void)PrimitiveArray(a).into_buffer<int64_t>(),
               "Other error: Attempted to get buffer of type i64 from array of type i32");
  EXPECT_STOPS((void)PrimitiveArray(a).into_buffer_mut<uint32_t>(),
               "Other error: Attempted to get buffer_mut of type u32 from array of type i32");
  // An empty array has no value that could be misread, but the type check does not depend on the
  // length and still stops.
  PrimitiveArray empty = PrimitiveArray::from_buffer(Buffer<double>(), Validity::non_nullable());
  EXPECT_STOPS((void)empty.as_slice<float>(), "Other error: Attempted to get slice of type f32 from array of type f64");
}

TEST(PrimitiveArray, BuffersRecordTheElementWidth) {
  // The storage is recorded as 256-aligned, more than u8 needs. The typed buffer must report the
  // element's own alignment instead, 1 here and 8 for double, so that it does not vary with where
  // the bytes came from.
  ByteBuffer wide = BufferMut<uint8_t>::copy_from_aligned(std::vector<uint8_t>{1, 2, 3}, Alignment(256)).freeze();
  PrimitiveArray bytes = PrimitiveArray::from_buffer(wide, Validity::non_nullable());
  EXPECT_EQ(bytes.typed_buffer<uint8_t>().alignment(), Alignment(1));
  PrimitiveArray doubles = PrimitiveArray::from_values<double>({1.0}, Validity::non_nullable());
  EXPECT_EQ(doubles.typed_buffer<double>().alignment(), Alignment(8));
}

TEST(PrimitiveArray, MutableBuffersReuseUnsharedStorageOnly) {
  PrimitiveArray unique = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable());
  // The address must be read before the move, since `unique` gives up its storage in the next
  // statement.
  const int32_t* storage = unique.as_slice<int32_t>().data();
  BufferMut<int32_t> owned = std::move(unique).into_buffer_mut<int32_t>();
  EXPECT_EQ(owned.data(), storage);

  PrimitiveArray shared = PrimitiveArray::from_values<int32_t>({1, 2, 3}, Validity::non_nullable());
  // A second owner of the same storage. From here on into_buffer_mut has to copy, or the write of
  // 99 below would change the rows that `clone` sees.
  PrimitiveArray clone = shared;
  BufferMut<int32_t> copy = std::move(shared).into_buffer_mut<int32_t>();
  EXPECT_NE(copy.data(), clone.as_slice<int32_t>().data());
  copy[0] = 99;
  EXPECT_EQ(values_of<int32_t>(clone), (std::vector<int32_t>{1, 2, 3}));

  PrimitiveArray held = PrimitiveArray::from_values<int32_t>({4, 5}, Validity::non_nullable());
  // Never read again: it exists to keep the storage shared while `held` is consumed.
  PrimitiveArray other = held;
  // The try form reports sharing instead of hiding it behind a copy. While `other` holds the
  // storage, the variant carries the read-only Buffer with its values intact, and the caller
  // decides what to do next.
  auto either = std::move(held).try_into_buffer_mut<int32_t>();
  ASSERT_TRUE(std::holds_alternative<Buffer<int32_t>>(either));
  EXPECT_EQ(std::get<Buffer<int32_t>>(either), Buffer<int32_t>::copy_from({4, 5}));
}

TEST(PrimitiveArray, DeviceValuesAreCopiedForBuffersButNotSliced) {
  ByteBuffer host = Buffer<int32_t>::copy_from({5, 6}).into_byte_buffer();
  // The values sit behind a device handle. The length can still be worked out, 8 bytes / 4 = 2,
  // because that needs the byte count and not the contents.
  PrimitiveArray a = PrimitiveArray::new_from_buffer_handle(
      FakeDevice::handle(host), PType::I32, Validity::non_nullable());
  EXPECT_EQ(a.len(), 2u);
  // A slice is a view into host memory, which a device handle does not have. scalar_at reads
  // through the same path, so it stops with the same message.
  EXPECT_STOPS((void)a.as_slice<int32_t>(), "Assertion failed error: as_slice must be called on host buffer");
  EXPECT_STOPS((void)a.array().scalar_at(0, test::LibraryCtx()), "Assertion failed error: as_slice must be called on host buffer");
  // Unlike a slice, a buffer can own its memory, so the device bytes are copied to the host. That
  // copy starts on a 256-byte boundary, far beyond the 4 bytes that i32 needs.
  Buffer<int32_t> copied = a.typed_buffer<int32_t>();
  EXPECT_EQ(copied, Buffer<int32_t>::copy_from({5, 6}));
  EXPECT_TRUE(test::is_multiple(copied.data(), 256));
  EXPECT_EQ(PrimitiveArray(a).into_buffer<int32_t>(), Buffer<int32_t>::copy_from({5, 6}));
}

TEST(PrimitiveArray, RaggedHandlesSliceButDoNotBecomeBuffers) {
  // Ten bytes are two whole u32 values and two spare bytes. The slice covers the whole values and
  // ignores the rest, but a typed buffer takes the bytes as they are and needs an exact multiple:
  // 10 % 4 is 2, so it stops.
  PrimitiveArray a = PrimitiveArray::from_buffer_handle(BufferHandle(Buffer<uint8_t>::zeroed(10)), PType::U32,
                                                        Validity::non_nullable());
  EXPECT_EQ(a.len(), 2u);
  EXPECT_EQ(a.as_slice<uint32_t>().size(), 2u);
  EXPECT_STOPS((void)a.typed_buffer<uint32_t>(), "Other error: Bytes length 10 must be a multiple of the scalar type's size 4");
}

// A buffer may record an alignment above its elements' (one read from a
// file may): a slice still cuts at any element, keeping what its first byte has.
TEST(PrimitiveArray, SlicesAtAnyRowOfAMoreAlignedBuffer) {
  const ByteBuffer wide = BufferMut<uint8_t>::copy_from_aligned(std::span<const uint8_t>(std::vector<uint8_t>{1, 2, 3, 4, 5}),
                                                                Alignment(64))
                              .freeze();
  const ArrayRef bytes =
      PrimitiveArray::new_from_buffer_handle(BufferHandle(wide), PType::U8, Validity::non_nullable()).into_array();
  // The view starts one byte past a 64-aligned address. If slicing insisted on the recorded
  // alignment of 64, it could not begin at this row.
  const ArrayRef sliced = *bytes.slice(1, 4);
  const PrimitiveArray view = *PrimitiveArray::from_array(sliced);
  EXPECT_EQ(std::vector<uint8_t>(view.as_slice<uint8_t>().begin(), view.as_slice<uint8_t>().end()),
            (std::vector<uint8_t>{2, 3, 4}));
  // The recorded alignment drops to what the offset leaves: one byte past a 64-aligned start only
  // 1 holds, four bytes past it 4 does.
  EXPECT_EQ(view.buffer().as_host()->alignment(), Alignment(1));
  EXPECT_EQ(PrimitiveArray::from_array(*bytes.slice(4, 5))->buffer().as_host()->alignment(), Alignment(4));
}

TEST(PrimitiveArray, ScalarAtKeepsTheColumnTypeAndTheBits) {
  PrimitiveArray i16s = PrimitiveArray::from_values<int16_t>({3, 4}, Validity::all_valid());
  // The value read is not null, yet the scalar's type stays nullable, because it comes from the
  // column and not from the row.
  Scalar s = *i16s.array().scalar_at(1, test::LibraryCtx());
  EXPECT_EQ(s.dtype(), DType::primitive(PType::I16, Nullability::Nullable));
  EXPECT_EQ(s.as_primitive().typed_value<int16_t>(), 4);

  // A NaN with a payload in its low bits. NaN never equals itself, so the check compares bit
  // patterns, which also shows whether the payload survived.
  const float nan = std::bit_cast<float>(uint32_t{0x7fc00123});
  PrimitiveArray floats = PrimitiveArray::from_values<float>({nan, -0.0f}, Validity::non_nullable());
  EXPECT_EQ(std::bit_cast<uint32_t>(*floats.array().scalar_at(0, test::LibraryCtx())->as_primitive().typed_value<float>()), 0x7fc00123u);
  // -0.0f == 0.0f is true, so only the sign bit can tell that the zero kept its sign.
  EXPECT_TRUE(std::signbit(*floats.array().scalar_at(1, test::LibraryCtx())->as_primitive().typed_value<float>()));
}

TEST(PrimitiveArray, FromBytesChecksWidthAndAlignment) {
  EXPECT_EQ(PrimitiveArray::from_byte_buffer(Buffer<uint8_t>::zeroed(12), PType::U32, Validity::non_nullable()).len(),
            3u);
  // Stricter than from_buffer_handle, which accepts a ragged tail: here the byte count must divide
  // evenly, and 10 is no multiple of 4.
  EXPECT_STOPS(PrimitiveArray::from_byte_buffer(Buffer<uint8_t>::zeroed(10), PType::U32, Validity::non_nullable()),
               "Other error: Bytes length 10 must be a multiple of the scalar type's size 4");
  // Four bytes starting one byte into the allocation. The length suits u16, so the start address
  // alone makes that case stop; i8 has width 1 and accepts any address.
  ByteBuffer odd = Buffer<uint8_t>::zeroed(5).slice_unaligned(1, 5);
  EXPECT_STOPS(PrimitiveArray::from_byte_buffer(odd, PType::U16, Validity::non_nullable()),
               "Other error: Bytes alignment must align to the requested alignment 2");
  EXPECT_EQ(PrimitiveArray::from_byte_buffer(odd, PType::I8, Validity::non_nullable()).len(), 4u);
}

TEST(PrimitiveArray, FromHandlesCountWholeValuesAndAlignThem) {
  BufferHandle sixteen(Buffer<uint8_t>::zeroed(16));
  EXPECT_EQ(PrimitiveArray::from_buffer_handle(sixteen, PType::U32, Validity::non_nullable()).len(), 4u);
  EXPECT_EQ(PrimitiveArray::from_buffer_handle(sixteen, PType::F64, Validity::non_nullable()).len(), 2u);
  // 17 / 4 is 4 with one byte left over, which is ignored rather than refused.
  EXPECT_EQ(PrimitiveArray::from_buffer_handle(BufferHandle(Buffer<uint8_t>::zeroed(17)), PType::U32,
                                               Validity::non_nullable())
                .len(),
            4u);

  // Values that start at an odd address are read from an aligned copy.
  ByteBuffer backing = Buffer<uint8_t>::copy_from({0, 1, 0, 2, 0});
  // Dropping the first byte leaves 1, 0, 2, 0, which read as little-endian u16 are 1 and 2.
  // from_byte_buffer stops on such a start; this constructor has to accept it.
  PrimitiveArray odd = PrimitiveArray::from_buffer_handle(BufferHandle(backing.slice_unaligned(1, 5)), PType::U16,
                                                          Validity::non_nullable());
  EXPECT_TRUE(test::is_multiple(odd.as_slice<uint16_t>().data(), 2));
  EXPECT_EQ(values_of<uint16_t>(odd), (std::vector<uint16_t>{1, 2}));

  // The validity must match the whole values counted from the handle, 16 / 4 = 4, and two flags do
  // not.
  EXPECT_STOPS(PrimitiveArray::from_buffer_handle(sixteen, PType::U32, Validity::from_array(bools({true, false}))),
               "PrimitiveData is always valid:\n  Other error: PrimitiveArray validity len 2 does not match outer "
               "length 4");
}

TEST(PrimitiveArray, FromValidValuesSpreadsOverTheValidRows) {
  ExecutionCtx ctx(array_library_session());
  // Three of the five rows are valid, so the dense input needs three values.
  const Validity some = Validity::from_array(bools({true, false, true, true, false}));
  auto i32_bytes = [](std::initializer_list<int32_t> v) { return Buffer<int32_t>::copy_from(v).into_byte_buffer(); };

  // Values are dealt out in order to the true rows: 7 to row 0, 8 to row 2, 9 to row 3. The null
  // rows 1 and 4 hold zero.
  PrimitiveArray spread = *PrimitiveArray::from_valid_values(i32_bytes({7, 8, 9}), PType::I32, some, 5, ctx);
  EXPECT_EQ(values_of<int32_t>(spread), (std::vector<int32_t>{7, 0, 8, 9, 0}));
  EXPECT_TRUE(spread.validity().array().ptr_eq(some.array()));
  // The fourth value has no valid row to go to. Surplus input is dropped, so the result equals the
  // one above; too few values are an error.
  PrimitiveArray extra = *PrimitiveArray::from_valid_values(i32_bytes({7, 8, 9, 10}), PType::I32, some, 5, ctx);
  EXPECT_EQ(values_of<int32_t>(extra), (std::vector<int32_t>{7, 0, 8, 9, 0}));

  // With no valid row the input bytes do not matter: four bytes cannot make even one f64, yet four
  // zeroed rows come back. The validity child is sized from the row count, 4, as all_invalid() was
  // given no length.
  PrimitiveArray none =
      *PrimitiveArray::from_valid_values(i32_bytes({1}), PType::F64, Validity::all_invalid(), 4, ctx);
  EXPECT_EQ(values_of<double>(none), (std::vector<double>(4, 0.0)));
  EXPECT_EQ(none.array().slots()[0].len(), 4u);

  // After the cut the bytes are 3, 0, 0, 0, a little-endian i32 of 3 that starts one byte into its
  // allocation. Input that is not aligned for its type must be accepted here too.
  ByteBuffer misaligned = Buffer<uint8_t>::copy_from({0, 3, 0, 0, 0}).slice_unaligned(1, 5);
  PrimitiveArray all = *PrimitiveArray::from_valid_values(misaligned, PType::I32, Validity::all_valid(), 1, ctx);
  EXPECT_EQ(values_of<int32_t>(all), (std::vector<int32_t>{3}));
}

TEST(PrimitiveArray, FromValidValuesRefusesValuesThatDoNotFitTheRows) {
  // Decoders hand over values read from files: a mismatch is an error, never
  // a stop or an array whose rows outrun its values.
  ExecutionCtx ctx(array_library_session());
  auto i32_bytes = [](std::initializer_list<int32_t> v) { return Buffer<int32_t>::copy_from(v).into_byte_buffer(); };
  const Validity some = Validity::from_array(bools({true, false, true, true, false}));
  // Three valid rows of i32 need 12 bytes and only 8 are given. The message counts valid rows, not
  // all five.
  EXPECT_EQ(PrimitiveArray::from_valid_values(i32_bytes({7, 8}), PType::I32, some, 5, ctx).error().to_string(),
            "Other error: Expected 3 values of i32 for the valid rows, got 8 bytes");
  // The values do match the three valid flags, so the failure comes purely from five flags being
  // asked to describe six rows.
  EXPECT_EQ(PrimitiveArray::from_valid_values(i32_bytes({7, 8, 9}), PType::I32, some, 6, ctx).error().to_string(),
            "Other error: Validity of 5 rows cannot describe 6 rows");
  // all_valid() carries no flags to count, so the row count itself says how many values are
  // needed.
  EXPECT_EQ(
      PrimitiveArray::from_valid_values(i32_bytes({1, 2}), PType::I32, Validity::all_valid(), 3, ctx).error().to_string(),
      "Other error: Expected 3 values of i32 for 3 valid rows, got 8 bytes");
  // A row count whose byte size does not fit 64 bits: no array with a short buffer.
  for (const Validity& validity : {Validity::all_invalid(), Validity::all_valid()}) {
    // 2^61 rows of 8 bytes make 2^64, which wraps to 0 in 64 bits. An unchecked product would
    // agree with the empty input and give an array of 2^61 rows over no bytes, so the size must be
    // checked before it is used.
    auto huge = PrimitiveArray::from_valid_values(i32_bytes({}), PType::F64, validity, uint64_t{1} << 61, ctx);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().to_string(), "Other error: 2305843009213693952 rows of f64 exceed the addressable size");
  }
}

TEST(PrimitiveArray, ReinterpretKeepsBitsAndValidity) {
  const Validity some = Validity::from_array(bools({true, false}));
  PrimitiveArray a = PrimitiveArray::from_values<int32_t>({-1, 2}, some);
  // -1 as i32 has all 32 bits set, so the same bytes read as u32 give 0xffffffff. The equal
  // addresses below show that only the type label changed.
  PrimitiveArray u = a.reinterpret_cast_(PType::U32);
  EXPECT_EQ(values_of<uint32_t>(u), (std::vector<uint32_t>{0xffffffffu, 2}));
  EXPECT_EQ(u.buffer().expect_host().data(), a.buffer().expect_host().data());
  EXPECT_TRUE(u.validity().array().ptr_eq(some.array()));
  // A cast to the type it already has returns the very same array, not a new one over the same
  // buffer.
  EXPECT_TRUE(a.reinterpret_cast_(PType::I32).array().ptr_eq(a.array()));
  // Width is what must agree, not the kind of number: f64 to i64 is allowed because both take 8
  // bytes.
  EXPECT_EQ(PrimitiveArray::from_values<double>({1.0}, Validity::non_nullable()).reinterpret_cast_(PType::I64).len(), 1u);
  // Going from 4 to 8 bytes would halve the number of rows, so the array would no longer fit its
  // validity.
  EXPECT_STOPS((void)a.reinterpret_cast_(PType::I64),
               "assertion `left == right` failed: can't reinterpret cast between integers of two different widths\n"
               "  left: 4\n right: 8");
}

TEST(PrimitiveArray, ValidationOfRebuiltParts) {
  // The data is fixed at two i32 values, so a case can vary the dtype, the outer length or the
  // validity while the rest stays right. An empty ArrayRef leaves the validity slot unfilled.
  auto parts = [](DType dtype, uint64_t len, ArrayRef validity) {
    ArraySlots slots{std::move(validity)};
    return ArrayParts<Primitive>{PrimitiveData{BufferHandle(Buffer<int32_t>::copy_from({1, 2}).into_byte_buffer()),
                                               PType::I32},
                                 std::move(dtype), len, std::move(slots), std::nullopt};
  };
  const DType i32 = DType::primitive(PType::I32, Nullability::Nullable);
  // Parts that disagree come back as an error, not a stop, unlike the same kind of mismatch in the
  // direct constructors.
  EXPECT_EQ(try_from_parts(parts(DType::boolean(Nullability::Nullable), 2, {})).error().to_string(),
            "Other error: Expected primitive dtype, got bool?");
  EXPECT_EQ(try_from_parts(parts(i32, 3, {})).error().to_string(),
            "Other error: PrimitiveArray length 2 does not match outer length 3");
  EXPECT_EQ(try_from_parts(parts(i32, 2, bools({true}))).error().to_string(),
            "Other error: PrimitiveArray validity len 1 does not match outer length 2");
  // A constant validity of any length reads as its value.
  EXPECT_TRUE(try_from_parts(parts(i32, 2, ConstantArray::new_bool(false, 7))).ok());
}

// A file may hold a validity child under a type that has no nulls; the
// type decides, so appending such chunks into one builder neither loses
// rows nor stops at a null that the type cannot hold.
TEST(PrimitiveArray, AppendingANonNullableArrayIgnoresItsValidityChild) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  // The child marks row 1 as null under a type that has no nulls. try_from_parts has to accept
  // that pair, or tarnel_expect would stop here.
  auto chunk = tarnel_expect(
      try_from_parts(ArrayParts<Primitive>{
          PrimitiveData{BufferHandle(Buffer<int32_t>::copy_from({1, 2}).into_byte_buffer()), PType::I32}, i32, 2,
          ArraySlots{bools({true, false})}, std::nullopt}),
      "chunk");
  ExecutionCtx ctx(array_library_session());
  // The same chunk twice, so that the second append lands after rows already in the builder. The
  // value 2 sits behind a false flag both times and must still appear in the result.
  auto joined = execute_until_canonical(ChunkedArray::new_unchecked({chunk, chunk}, i32), ctx);
  ASSERT_TRUE(joined.ok()) << joined.error().to_string();
  EXPECT_EQ(joined->dtype(), i32);
  EXPECT_EQ(values_of<int32_t>(*PrimitiveArray::from_array(*joined)), (std::vector<int32_t>{1, 2, 1, 2}));
}

TEST(BufferHandleEquality, ComparesStorageAtEachPrecision) {
  ByteBuffer bytes = Buffer<uint8_t>::copy_from({1, 2, 3});
  ByteBuffer same = Buffer<uint8_t>::copy_from({1, 2, 3});
  // `b` has equal bytes in storage of its own. `shorter` lies in the storage of `a` but ends one
  // byte earlier, so it must differ at both precisions.
  const BufferHandle a(bytes), b(same), shorter(bytes.slice(0, 2));
  EXPECT_TRUE(array_eq(a, b, EqPrecision::Value));
  EXPECT_FALSE(array_eq(a, b, EqPrecision::Identity));
  // A separate handle over the same ByteBuffer: identity is about the storage, not the handle
  // object.
  EXPECT_TRUE(array_eq(a, BufferHandle(bytes), EqPrecision::Identity));
  EXPECT_FALSE(array_eq(a, shorter, EqPrecision::Value));
  EXPECT_FALSE(array_eq(a, shorter, EqPrecision::Identity));
  const BufferHandle device = FakeDevice::handle(bytes);
  // The bytes are the same, but one side is on a device. Even the Value comparison answers false
  // for such a pair, so false does not prove that the contents differ.
  EXPECT_FALSE(array_eq(a, device, EqPrecision::Value));
  EXPECT_TRUE(array_eq(device, device, EqPrecision::Identity));
}

}  // namespace
}  // namespace tarnel
