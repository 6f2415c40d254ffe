// The decimal builder: storage width by precision, conversions between
// widths, and what a value that does not fit does.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/builders/decimal_builder.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Checks the storage type chosen for each precision through the generic builder, together with the
// zeros and nulls it writes.
TEST(DecimalBuilder, StorageWidthFollowsPrecision) {
  struct Case {
    uint8_t precision;
    DecimalType type;
  };
  // Each precision is the largest whose values all fit the width beside it. Two digits reach 99
  // and fit I8, whose maximum is 127, while three reach 999 and don't; four digits reach 9999 and
  // fit I16, five don't.
  const Case cases[] = {{2, DecimalType::I8},   {4, DecimalType::I16},   {9, DecimalType::I32},
                        {18, DecimalType::I64}, {38, DecimalType::I128}, {76, DecimalType::I256}};
  for (const Case& c : cases) {
    const DType dtype = DType::decimal(DecimalDType(c.precision, 0), Nullability::Nullable);
    std::unique_ptr<ArrayBuilder> b = builder_with_capacity(dtype, 4);
    ASSERT_NE(builder_as<DecimalBuilder>(*b), nullptr);
    b->append_zeros(2);
    b->append_nulls(1);
    ArrayRef a = b->finish();
    EXPECT_EQ(a.dtype(), dtype);
    EXPECT_EQ(a.data<Decimal>().values_type, c.type);
    EXPECT_EQ(a.len(), 3u);
    EXPECT_TRUE(a.scalar_at(2, test::LibraryCtx())->is_null());
    // Widening to i256 lets one comparison serve all six storage widths.
    EXPECT_EQ(a.scalar_at(0, test::LibraryCtx())->as_decimal().value()->to_i256(), i256(0));
  }
  // A builder without rows must keep precision and scale as well. The scale here is 3, so a
  // dropped scale would show.
  DecimalBuilder empty(0, DecimalDType(7, 3), Nullability::NonNullable);
  ArrayRef a = empty.finish();
  EXPECT_EQ(a.len(), 0u);
  EXPECT_EQ(a.dtype(), DType::decimal(DecimalDType(7, 3), Nullability::NonNullable));
}

// The scalar's decimal type has to match the builder's, but the integer width inside the scalar
// may differ, as long as the value fits the storage.
TEST(DecimalBuilder, ScalarsAreConvertedToTheStorageWidth) {
  const DType dtype = DType::decimal(DecimalDType(2, 0), Nullability::Nullable);
  DecimalBuilder b(0, DecimalDType(2, 0), Nullability::Nullable);
  // The value comes in as a 128-bit integer and is stored as I8, the width for precision 2; 5
  // fits, so narrowing succeeds.
  ASSERT_TRUE(b.append_scalar(Scalar::decimal(DecimalValue(__int128{5}), DecimalDType(2, 0), Nullability::Nullable)).ok());
  ASSERT_TRUE(b.append_scalar(Scalar::null(dtype)).ok());
  // The integer 5 would fit, but the scale is 1 instead of 0. The type comparison refuses it,
  // since the same integer would mean another number.
  auto wrong = b.append_scalar(Scalar::decimal(DecimalValue(int8_t{5}), DecimalDType(2, 1), Nullability::Nullable));
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().to_string().find("DecimalBuilder expected scalar with dtype"), std::string::npos);
  // A value outside the storage width is an error and adds no row.
  auto big = b.append_value(DecimalValue(int16_t{300}));
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().to_string().find("decimal conversion failure 300, type: I16 to I8"), std::string::npos);
  // The two accepted scalars are the only rows; the wrong type and the oversized value left
  // nothing behind.
  EXPECT_EQ(b.len(), 2u);
  ArrayRef a = b.finish();
  EXPECT_EQ(DecimalArray::buffer_i8(a.data<Decimal>())[0], 5);
  EXPECT_TRUE(a.scalar_at(1, test::LibraryCtx())->is_null());
}

// Appending an array converts its stored integers to the builder's width, upwards freely and
// downwards just when they fit.
TEST(DecimalBuilder, ArraysAreWidenedOrRangeChecked) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef narrow = DecimalArray::new_i8(Buffer<int8_t>::copy_from({-1, 7}), DecimalDType(2, 0),
                                         Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array()));
  DecimalBuilder wide(0, DecimalDType(2, 0), Nullability::Nullable);
  // The builder picks I8 for precision 2; one for precision 60 holds i256.
  DecimalBuilder i256_builder(0, DecimalDType(60, 0), Nullability::Nullable);
  // The storage width of an array isn't tied to its precision: values of precision 60 may sit in
  // I8.
  ArrayRef as60 = DecimalArray::new_i8(Buffer<int8_t>::copy_from({-1, 7}), DecimalDType(60, 0), Validity::all_valid());
  ASSERT_TRUE(as60.append_to_builder(i256_builder, ctx).ok());
  ArrayRef out = i256_builder.finish();
  // A negative value shows that widening extends the sign; filling the upper bits with zeros would
  // turn -1 into 255.
  EXPECT_EQ(DecimalArray::buffer_i256(out.data<Decimal>())[0], i256(-1));
  ASSERT_TRUE(narrow.append_to_builder(wide, ctx).ok());
  EXPECT_TRUE(wide.finish().scalar_at(1, test::LibraryCtx())->is_null());

  // Stored values are not checked against the precision when read, so a
  // value beyond the builder's width is an error, even in a null row.
  DecimalBuilder i32(0, DecimalDType(9, 0), Nullability::Nullable);
  // One row is in place before the failing call, so the later checks can tell an untouched builder
  // from an emptied one.
  i32.append_zeros(1);
  // Row 0 holds 1 and fits I32. Row 1 holds 2^40, beyond the I32 maximum of 2^31 - 1, and is null.
  ArrayRef too_wide = DecimalArray::new_i64(Buffer<int64_t>::copy_from({1, int64_t{1} << 40}), DecimalDType(9, 0),
                                            Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array()));
  auto r = i32.extend_from_decimal(too_wide, ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("decimal conversion failure"), std::string::npos);
  // Row 0 would have fitted but isn't kept either: the append is all or nothing, and values and
  // validity still agree when the builder finishes.
  EXPECT_EQ(i32.len(), 1u);
  EXPECT_EQ(i32.finish().len(), 1u);
}

TEST(DecimalBuilderDeathTest, RepeatedValueOutsideNarrowStorageStops) {
  DecimalBuilder b(0, DecimalDType(2, 0), Nullability::NonNullable);
  // -128 is the lowest I8 value and is accepted although it has three digits and the precision is
  // 2. The limit is the storage width, not the precision.
  b.append_repeated(-128, 2);
  EXPECT_EQ(b.len(), 0u);  // values only; the caller adds the rows' validity
  // This call has no result to return an error in, so a value that doesn't fit ends the process
  // with code 101. The death test runs it in a child process, which leaves this one running.
  EXPECT_EXIT(b.append_repeated(300, 1), ::testing::ExitedWithCode(101), "decimal conversion failure");
}

}  // namespace
}  // namespace tarnel
