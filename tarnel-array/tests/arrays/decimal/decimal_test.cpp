// Decimal arrays: construction and its checks, validity round trips, typed
// access, scalars, equality, the plug-in and storage narrowing.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/decimal/decimal_plugin.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// A decimal array is followed from its raw buffer through constructors, typed and scalar reads and
// equality to rebuilding from metadata and narrowing. It describes itself twice: the dtype holds
// precision and scale, while values_type holds the element width, and neither has to match the
// other. Failures show up in two ways. DecimalData::try_new, scalar_at and the plug-in return
// errors, while new_i32, the typed buffer access and narrow_decimal_values end the process with
// exit code 101, which is why those run as death tests.
const DecimalDType kD52(5, 2);

// A true bit marks a valid row, and the bit array itself holds no nulls.
Validity bool_validity(std::initializer_list<bool> bits) {
  return Validity::from_array(BoolArray::from_bools(bits, Validity::non_nullable()).into_array());
}

template <class T>
std::vector<T> values_of(const ArrayRef& a) {
  const Buffer<T> b = DecimalArray::buffer<T>(a.data<Decimal>());
  return {b.begin(), b.end()};
}

TEST(DecimalData, TryNewChecksSizeThenAlignment) {
  struct Case {
    size_t bytes;
    uint64_t alignment;
    DecimalType type;
    std::string error;  // empty: accepted
  };
  // In the second case 10 bytes leave a remainder of 2 for width 4 and alignment 1 is too small as
  // well, yet the size message is expected, which fixes the order of the checks. I256 values are
  // 32 bytes wide but need an alignment of only 16, so 8 fails and 16 passes. I8 accepts an odd
  // size at alignment 1.
  const Case cases[] = {
      {10, 4, DecimalType::I32, "decimal buffer size 10 is not divisible by element width 4"},
      {10, 1, DecimalType::I32, "decimal buffer size 10 is not divisible by element width 4"},
      {64, 8, DecimalType::I256, "decimal buffer alignment Alignment(8) is invalid for values type I256"},
      {64, 16, DecimalType::I256, ""},
      {16, 8, DecimalType::I128, "decimal buffer alignment Alignment(8) is invalid for values type I128"},
      {3, 1, DecimalType::I8, ""},
  };
  for (const Case& c : cases) {
    // The expected outcomes concern size and alignment alone, so zeroed contents are enough.
    auto r = DecimalData::try_new(BufferHandle(ByteBuffer::zeroed_aligned(c.bytes, Alignment(c.alignment))), c.type, kD52);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok());
      // Both kinds of refusal report InvalidArgument, so a caller can tell them apart only by the
      // message.
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    }
  }
}

TEST(DecimalArray, ValidityRoundTrips) {
  struct Case {
    Validity validity;
    Validity::Kind expected;
    bool nullable;
  };
  // Only NonNullable gives a non-nullable dtype; AllValid stays nullable although no row is null.
  // The last case passes a constant true array of three rows, which comes back as AllValid and not
  // as Array.
  const Case cases[] = {
      {Validity::non_nullable(), Validity::Kind::NonNullable, false},
      {Validity::all_valid(), Validity::Kind::AllValid, true},
      {Validity::all_invalid(), Validity::Kind::AllInvalid, true},
      {bool_validity({true, false, true}), Validity::Kind::Array, true},
      {Validity::from_array(ConstantArray::new_bool(true, 3)), Validity::Kind::AllValid, true},
  };
  for (const Case& c : cases) {
    ArrayRef a = DecimalArray::new_i32(Buffer<int32_t>::copy_from({1, 2, 3}), kD52, c.validity);
    EXPECT_EQ(a.encoding_id().as_str(), "tarnel.decimal");
    EXPECT_EQ(a.dtype(), DType::decimal(kD52, c.nullable ? Nullability::Nullable : Nullability::NonNullable));
    EXPECT_EQ(a.validity()->kind(), c.expected);
    // The parts must report the same validity kind as the array, so taking an array apart and
    // rebuilding it loses no nullability.
    DecimalArray::Parts parts = DecimalArray::into_parts(a);
    EXPECT_EQ(parts.validity.kind(), c.expected);
    EXPECT_EQ(parts.values_type, DecimalType::I32);
    EXPECT_EQ(parts.decimal_dtype, kD52);
  }
}

TEST(DecimalArray, EmptyInEveryWidthAndAnyPrecision) {
  // The ASSERT inside returns from this lambda only, so a failure in one width does not stop the
  // checks of the others.
  auto check = [](ArrayRef a, DecimalType type) {
    EXPECT_EQ(a.len(), 0u);
    EXPECT_EQ(a.data<Decimal>().values_type, type);
    ASSERT_TRUE(a.slots()[0]);  // AllInvalid is held as a constant false array
    // The constant takes its length from the array, which is zero here.
    EXPECT_EQ(a.slots()[0].len(), 0u);
  };
  const Validity none = Validity::all_invalid();
  // Precision 38 does not fit I8, and I256 is far wider than precision 2 needs. Construction
  // accepts both, so storage width must not be derived from the precision.
  check(DecimalArray::new_i8(Buffer<int8_t>::empty(), DecimalDType(38, 0), none), DecimalType::I8);
  check(DecimalArray::new_i16(Buffer<int16_t>::empty(), kD52, none), DecimalType::I16);
  check(DecimalArray::new_i32(Buffer<int32_t>::empty(), kD52, none), DecimalType::I32);
  check(DecimalArray::new_i64(Buffer<int64_t>::empty(), kD52, none), DecimalType::I64);
  check(DecimalArray::new_i128(Buffer<__int128>::empty(), kD52, none), DecimalType::I128);
  check(DecimalArray::new_i256(Buffer<i256>::empty(), DecimalDType(2, 0), none), DecimalType::I256);
}

TEST(DecimalArray, ByteBufferConstructorIgnoresPartialValue) {
  // Ten bytes hold two whole 4-byte values and a remainder of 2, so the length rounds down to 2.
  // DecimalData::try_new refuses the same size.
  ArrayRef a = DecimalArray::new_unchecked_from_byte_buffer(BufferHandle(ByteBuffer::zeroed_aligned(10, Alignment(4))),
                                                            DecimalType::I32, kD52, Validity::non_nullable());
  EXPECT_EQ(a.len(), 2u);
}

TEST(DecimalArrayDeathTest, ValidatingConstructorStopsOnValidityLength) {
  // The unchecked constructor trusts its caller.
  EXPECT_EQ(DecimalArray::new_unchecked_i32(Buffer<int32_t>::copy_from({1, 2, 3, 4}), kD52, bool_validity({true, true, false}))
                .len(),
            4u);
  // The statement runs in a child process, so the exit does not end the test program.
  EXPECT_EXIT((void)DecimalArray::new_i32(Buffer<int32_t>::copy_from({1, 2, 3, 4}), kD52, bool_validity({true, true, false})),
              ::testing::ExitedWithCode(101),
              "DecimalArray construction failed.*DecimalArray validity len 3 does not match outer length 4");
}

TEST(DecimalArrayDeathTest, TypedAccessOfAnotherWidthStops) {
  // The accessor compares the requested width with values_type before handing out a buffer.
  // Without that check a single 8-byte value would be read as a 16-byte one.
  ArrayRef a = DecimalArray::new_i64(Buffer<int64_t>::copy_from({1}), kD52, Validity::non_nullable());
  EXPECT_EXIT((void)DecimalArray::buffer_i128(a.data<Decimal>()), ::testing::ExitedWithCode(101),
              "Cannot extract Buffer<I128> for DecimalArray with values_type I64");
}

TEST(DecimalArray, I256BufferAlignmentIs16) {
  ArrayRef a = DecimalArray::new_i256(Buffer<i256>::copy_from({i256(1), i256(-1)}), DecimalDType(40, 0),
                                      Validity::non_nullable());
  // Typed access reports the 16-byte alignment that the storage check asks for, not the 32-byte
  // size of a value.
  EXPECT_EQ(DecimalArray::buffer_i256(a.data<Decimal>()).alignment().bytes(), 16u);
}

TEST(DecimalArray, ScalarAtKeepsStorageWidth) {
  // AllValid makes the dtype nullable, so the scalar of a non-null row is nullable too. Its value
  // stays an int8 and is not widened.
  ArrayRef a = DecimalArray::new_i8(Buffer<int8_t>::copy_from({12, -3}), DecimalDType(2, 1), Validity::all_valid());
  Scalar s = *a.scalar_at(0, test::LibraryCtx());
  EXPECT_EQ(s.dtype(), DType::decimal(DecimalDType(2, 1), Nullability::Nullable));
  EXPECT_EQ(s.as_decimal().value()->decimal_type(), DecimalType::I8);
  EXPECT_EQ(s.as_decimal().value()->get<int8_t>(), 12);

  // Reading -1 back shows that the sign survives across all 32 bytes.
  ArrayRef wide = DecimalArray::new_i256(Buffer<i256>::copy_from({i256(-1)}), DecimalDType(50, 0), Validity::non_nullable());
  EXPECT_EQ(wide.scalar_at(0, test::LibraryCtx())->as_decimal().value()->to_i256(), i256(-1));
}

TEST(DecimalArray, ScalarAtOfInvalidRow) {
  // Row 1 is null but still stores 8, so the two ways of reading it can be told apart.
  ArrayRef a = DecimalArray::new_i32(Buffer<int32_t>::copy_from({7, 8}), kD52, bool_validity({true, false}));
  EXPECT_TRUE(a.scalar_at(1, test::LibraryCtx())->is_null());
  ExecutionCtx ctx(array_library_session());
  // The encoding's own answer does not look at the validity.
  Scalar raw = *a.vtable().scalar_at(a, 1, ctx);
  EXPECT_EQ(raw.as_decimal().value()->get<int32_t>(), 8);
}

TEST(DecimalArray, ValueBeyondPrecisionIsAnError) {
  // Precision 3 allows at most 999. Construction accepts 1000 without complaint, and the error
  // appears only when that row is read as a scalar.
  ArrayRef a = DecimalArray::new_i64(Buffer<int64_t>::copy_from({999, 1000}), DecimalDType(3, 0), Validity::non_nullable());
  EXPECT_TRUE(a.scalar_at(0, test::LibraryCtx()).ok());
  auto bad = a.scalar_at(1, test::LibraryCtx());
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().to_string().find("unable to construct a decimal `Scalar`"), std::string::npos);
  EXPECT_NE(bad.error().to_string().find("does not fit in precision of"), std::string::npos);
}

TEST(DecimalArray, Equality) {
  // Arrays a and b are built from this one buffer and so point at the same bytes, while copy holds
  // equal values at another address. That difference separates Identity from Value equality.
  const Buffer<int32_t> shared = Buffer<int32_t>::copy_from({1, 2, 3});
  ArrayRef a = DecimalArray::new_i32(shared, kD52, Validity::non_nullable());
  ArrayRef b = DecimalArray::new_i32(shared, kD52, Validity::non_nullable());
  ArrayRef copy = DecimalArray::new_i32(Buffer<int32_t>::copy_from({1, 2, 3}), kD52, Validity::non_nullable());
  ArrayRef other_scale = DecimalArray::new_i32(shared, DecimalDType(5, 1), Validity::non_nullable());
  ArrayRef wider = DecimalArray::new_i64(Buffer<int64_t>::copy_from({1, 2, 3}), kD52, Validity::non_nullable());
  // This calls the encoding's own comparison, which leaves the dtype aside, so a caller that cares
  // about scale must compare dtypes separately.
  auto eq = [](const ArrayRef& x, const ArrayRef& y, EqPrecision p) { return x.vtable().array_eq(x, y, p); };
  EXPECT_TRUE(eq(a, b, EqPrecision::Identity));
  EXPECT_TRUE(eq(a, b, EqPrecision::Value));
  EXPECT_FALSE(eq(a, copy, EqPrecision::Identity));
  EXPECT_TRUE(eq(a, copy, EqPrecision::Value));
  EXPECT_TRUE(eq(a, other_scale, EqPrecision::Value));  // precision and scale live in the dtype
  // The integers are equal but stored in 8 bytes and not 4, and Value equality does not convert
  // between widths.
  EXPECT_FALSE(eq(a, wider, EqPrecision::Value));
}

// ---- Plug-in ------------------------------------------------------------------------------

TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, std::vector<uint8_t> metadata, ByteBuffer values) {
  // No children are passed, so the rebuilt array gets no validity array and its nullability has to
  // come from the dtype.
  const ArrayChildrenVec none({});
  const BufferHandle buffers[] = {BufferHandle(std::move(values))};
  return array_plugin<DecimalPlugin>().deserialize(dtype, len, metadata, buffers, none, array_library_session());
}

TEST(DecimalPlugin, MetadataNamesTheStorageWidth) {
  struct Case {
    std::vector<uint8_t> bytes;
    DecimalType type;
  };
  // Empty metadata reads as I8, and so does a second byte of 7, so neither is an error. A second
  // byte of 4 reads as I128.
  const Case cases[] = {{{}, DecimalType::I8}, {{0x08, 0x04}, DecimalType::I128}, {{0x08, 0x07}, DecimalType::I8}};
  const DType dtype = DType::decimal(DecimalDType(10, 0), Nullability::NonNullable);
  for (const Case& c : cases) {
    // The buffer holds exactly one element of the expected width, matching length 1, so a wrong
    // reading of the width would also break the size or length check. Alignment 16 is enough for
    // each width.
    auto a = rebuild(dtype, 1, c.bytes, ByteBuffer::zeroed_aligned(decimal_type_byte_width(c.type), Alignment(16)));
    ASSERT_TRUE(a.ok()) << a.error().to_string();
    EXPECT_EQ(a->data<Decimal>().values_type, c.type);
  }
  ArrayRef i8 = DecimalArray::new_i8(Buffer<int8_t>::copy_from({1}), kD52, Validity::non_nullable());
  // The variable hides the type i256 from its own initializer onwards, so the type has to be
  // written with its namespace.
  ArrayRef i256 = DecimalArray::new_i256(Buffer<::tarnel::i256>::copy_from({::tarnel::i256(1)}), kD52, Validity::non_nullable());
  // I8 is written as no bytes at all, which matches empty metadata being read back as I8.
  EXPECT_TRUE(array_plugin<DecimalPlugin>().serialize_metadata(i8)->empty());
  EXPECT_EQ(*array_plugin<DecimalPlugin>().serialize_metadata(i256), (std::vector<uint8_t>{0x08, 0x05}));
}

TEST(DecimalPlugin, RebuildErrors) {
  const DType d = DType::decimal(DecimalDType(20, 0), Nullability::NonNullable);
  const std::vector<uint8_t> i128{0x08, 0x04};
  struct Case {
    DType dtype;
    uint64_t len;
    size_t bytes;
    uint64_t alignment;
    std::string error;
  };
  // Each case breaks one condition for four I128 values. The first has the right 64 bytes but
  // alignment 8, the second leaves 8 bytes over, the third holds 48 / 16 = 3 values, and the last
  // has a fitting buffer under an integer dtype.
  const Case cases[] = {
      {d, 4, 64, 8, "DecimalArray buffer not aligned for values type I128"},
      {d, 4, 40, 16, "decimal buffer size 40 is not divisible by element width 16"},
      {d, 4, 48, 16, "DecimalArray length 3 does not match outer length 4"},
      {DType::primitive(PType::I32, Nullability::NonNullable), 4, 64, 16, "Expected Decimal dtype, got i32"},
  };
  for (const Case& c : cases) {
    auto r = rebuild(c.dtype, c.len, i128, ByteBuffer::zeroed_aligned(c.bytes, Alignment(c.alignment)));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
  }
}

// ---- Narrowing ----------------------------------------------------------------------------

TEST(NarrowDecimalStorage, PicksNarrowestWidthOfTheRange) {
  struct Case {
    std::vector<i256> values;
    DecimalType from;
    DecimalType to;
  };
  // The first power fits a signed 128-bit integer. The second is one more than its maximum and so
  // has to stay in I256.
  const i256 two_100 = i256(1) << 100;
  const i256 two_127 = i256(1) << 127;
  // Both ends of the range decide: 300 exceeds 127 and needs I16, -129 lies one below the I8
  // minimum, while -128 and 127 just fit. Likewise -2147483649 lies one below the I32 minimum and
  // keeps I64. An empty array has no range and keeps its storage.
  const Case cases[] = {
      {{1, 2, 300}, DecimalType::I64, DecimalType::I16},
      {{-129, 0}, DecimalType::I128, DecimalType::I16},
      {{-128, 127}, DecimalType::I128, DecimalType::I8},
      {{-2147483648LL, 2147483647LL}, DecimalType::I64, DecimalType::I32},
      {{-2147483649LL, 0}, DecimalType::I64, DecimalType::I64},
      {{two_100, 0}, DecimalType::I256, DecimalType::I128},
      {{two_127, 0}, DecimalType::I256, DecimalType::I256},
      {{100000}, DecimalType::I32, DecimalType::I32},
      {{}, DecimalType::I32, DecimalType::I32},
  };
  for (const Case& c : cases) {
    ArrayRef input = match_each_decimal_type(c.from, [&]<class T>() {
      BufferMut<T> values = BufferMut<T>::with_capacity(c.values.size());
      for (const i256& v : c.values) values.push(*convert_decimal_native<T>(v));
      // Precision 76 leaves room for the 39 digits of the largest value, so the scalar reads
      // further down do not fail on precision.
      return DecimalArray::make(std::move(values).freeze(), DecimalDType(76, 2), Validity::all_valid());
    });
    ArrayRef out = narrow_decimal_storage(input);
    EXPECT_EQ(out.data<Decimal>().values_type, c.to);
    EXPECT_EQ(out.dtype(), input.dtype());
    if (c.to == c.from) {
      // When no narrower type fits, the input itself is returned and not a copy.
      EXPECT_TRUE(out.ptr_eq(input));
    }
    // The values are compared through i256, so the check does not depend on the width chosen.
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(out.scalar_at(i, test::LibraryCtx())->as_decimal().value()->to_i256(), c.values[i]);
    }
  }
}

TEST(NarrowDecimalStorage, NullRowsCountAndValidityIsKept) {
  Validity v = bool_validity({true, false, true});
  // The valid rows -5 and 5 would fit I8, but the null row 1 stores 1000000 and keeps the array at
  // I32. With 1000 in that row, the next array can shrink to I16, though not to I8.
  ArrayRef stays = DecimalArray::new_i32(Buffer<int32_t>::copy_from({-5, 1000000, 5}), kD52, v);
  EXPECT_EQ(narrow_decimal_storage(stays).data<Decimal>().values_type, DecimalType::I32);
  ArrayRef narrows = DecimalArray::new_i32(Buffer<int32_t>::copy_from({-5, 1000, 5}), kD52, v);
  ArrayRef out = narrow_decimal_storage(narrows);
  EXPECT_EQ(out.data<Decimal>().values_type, DecimalType::I16);
  // Narrowing rewrites the values alone, and the validity slot is the same array as before.
  EXPECT_TRUE(out.slots()[0].ptr_eq(narrows.slots()[0]));
  ArrayRef invalid = DecimalArray::new_i64(Buffer<int64_t>::copy_from({1, 2}), kD52, Validity::all_invalid());
  EXPECT_EQ(narrow_decimal_storage(invalid).validity()->kind(), Validity::Kind::AllInvalid);
}

TEST(NarrowDecimalValuesDeathTest, ValueOutsideTargetStops) {
  EXPECT_EQ((narrow_decimal_values<int8_t>(Buffer<i256>::copy_from({i256(-1)}))[0]), -1);
  // This is the lowest 128-bit value. The expected side is shifted as unsigned because positive 2
  // to the power 127 does not fit the signed type.
  EXPECT_EQ((narrow_decimal_values<__int128>(Buffer<i256>::copy_from({-(i256(1) << 127)}))[0]), static_cast<__int128>(static_cast<unsigned __int128>(1) << 127));
  // The value 128 is one above the int8 maximum. The function returns a plain buffer and has no
  // way to report an error, so callers must make sure that the values fit first.
  EXPECT_EXIT((void)narrow_decimal_values<int8_t>(Buffer<int16_t>::copy_from({128})), ::testing::ExitedWithCode(101),
              "decimal conversion failure");
}

}  // namespace
}  // namespace tarnel
