// Decimal take, slice and mask, the expansion of decimal constants and the
// empty canonical decimal array.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Small in-memory decimal arrays go through one operation at a time, and the outcome is compared
// as text rows, storage width, nullability, validity kind or buffer address. The rows helper reads
// through scalar_at, so one expected row covers both the stored integer and its validity. Take and
// the expansion to canonical form run under an ExecutionCtx, while slicing needs no context and
// mask folding is handed the session. Where an operation has to reuse the input's values, the test
// compares data pointers, since equal rows alone would not reveal a copy.
const DecimalDType kD42(4, 2);

// A true bit marks a valid row, so bools({true, false}) makes row 1 null. The bit array itself is
// non-nullable, as a validity bit cannot be null.
Validity bools(std::initializer_list<bool> bits) {
  return Validity::from_array(BoolArray::from_bools(bits, Validity::non_nullable()).into_array());
}

// Rows as text: the unscaled integer or "null".
std::vector<std::string> rows(const ArrayRef& a) {
  // Values are widened to i256 before printing, so arrays of different storage widths give the
  // same text. The scale is not applied: 10 with scale 2 prints as 10.
  std::vector<std::string> out;
  for (uint64_t i = 0; i < a.len(); ++i) {
    Scalar s = *a.scalar_at(i, test::LibraryCtx());
    // The null check comes first because a null scalar has no decimal value to widen.
    out.push_back(s.is_null() ? "null" : s.as_decimal().value()->to_i256().to_string());
  }
  return out;
}

using Rows = std::vector<std::string>;

TEST(DecimalTake, GathersByIndexWithValidity) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef values = DecimalArray::new_i64(Buffer<int64_t>::copy_from({10, 20, 30}), kD42, Validity::non_nullable());
  struct Case {
    ArrayRef indices;
    Rows expected;
    bool nullable;
  };
  // The indices {2, 0, 2} repeat a row and go backwards, giving 30, 10, 30. In the third case the
  // values are non-nullable but index 1 is null, so its output row is null and the result type
  // becomes nullable. Empty indices give an empty array, not an error.
  const Case cases[] = {
      {PrimitiveArray::from_values<uint8_t>({2, 0, 2}, Validity::non_nullable()).into_array(), {"30", "10", "30"}, false},
      {PrimitiveArray::from_values<int64_t>({1}, Validity::non_nullable()).into_array(), {"20"}, false},
      {PrimitiveArray::from_values<uint32_t>({1, 0}, bools({true, false})).into_array(), {"20", "null"}, true},
      {PrimitiveArray::from_values<uint16_t>({}, Validity::non_nullable()).into_array(), {}, false},
  };
  for (const Case& c : cases) {
    auto taken = DecimalArray::take(values, c.indices, ctx);
    ASSERT_TRUE(taken.ok()) << taken.error().to_string();
    // Take returns an optional inside a result, so success and presence are checked separately
    // before the double dereference.
    ASSERT_TRUE(taken->has_value());
    const ArrayRef& out = **taken;
    EXPECT_EQ(rows(out), c.expected);
    EXPECT_EQ(out.data<Decimal>().values_type, DecimalType::I64);  // storage width never changes
    EXPECT_EQ(out.dtype().is_nullable(), c.nullable);
  }
}

TEST(DecimalTake, AllInvalidAndI256) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef idx = PrimitiveArray::from_values<uint8_t>({1, 1}, Validity::non_nullable()).into_array();
  // With each row invalid, the result must keep the compact AllInvalid kind and not turn into a
  // validity array.
  ArrayRef invalid = DecimalArray::new_i8(Buffer<int8_t>::copy_from({1, 2}), kD42, Validity::all_invalid());
  EXPECT_EQ((*DecimalArray::take(invalid, idx, ctx))->validity()->kind(), Validity::Kind::AllInvalid);
  // The second value, minus 2 to the power 200, does not fit 128 bits, so the gather has to move
  // the full 32 bytes. It has 61 digits and therefore fits precision 70.
  ArrayRef wide = DecimalArray::new_i256(Buffer<i256>::copy_from({i256(1), -(i256(1) << 200)}), DecimalDType(70, 0),
                                         Validity::non_nullable());
  ArrayRef out = **DecimalArray::take(wide, idx, ctx);
  // The gathered i256 buffer reports an alignment of 16 although each value is 32 bytes wide.
  EXPECT_EQ(DecimalArray::buffer_i256(out.data<Decimal>()).alignment().bytes(), 16u);
  EXPECT_EQ(DecimalArray::buffer_i256(out.data<Decimal>())[1], -(i256(1) << 200));
}

TEST(DecimalTake, BadIndicesAreErrors) {
  ExecutionCtx ctx(array_library_session());
  ArrayRef values = DecimalArray::new_i32(Buffer<int32_t>::copy_from({1, 2}), kD42, Validity::non_nullable());
  // With two rows the valid indices are 0 and 1. Index 2 is the first one past the end, and -1
  // must be refused as negative, not wrapped to a large unsigned position.
  const ArrayRef bad[] = {
      PrimitiveArray::from_values<uint8_t>({0, 2}, Validity::non_nullable()).into_array(),
      PrimitiveArray::from_values<int8_t>({-1}, Validity::non_nullable()).into_array(),
      // A null index still has to address a row.
      PrimitiveArray::from_values<uint8_t>({0, 9}, bools({true, false})).into_array(),
  };
  for (const ArrayRef& indices : bad) {
    auto r = DecimalArray::take(values, indices, ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::OutOfBounds);
  }
  // The index 0.0 would name an existing row, so it is the float type alone that makes this fail.
  auto floats = DecimalArray::take(values, PrimitiveArray::from_values<float>({0.0f}, Validity::non_nullable()).into_array(), ctx);
  ASSERT_FALSE(floats.ok());
  EXPECT_NE(floats.error().to_string().find("Unsupported ptype f32"), std::string::npos);
}

TEST(DecimalSlice, SharesBytesAndCutsValidity) {
  // Each value equals its row number, so the sliced rows show directly which positions were kept.
  BufferMut<__int128> ten = BufferMut<__int128>::with_capacity(10);
  for (int i = 0; i < 10; ++i) ten.push(i);
  ArrayRef a = DecimalArray::new_i128(std::move(ten).freeze(), DecimalDType(20, 3),
                                      bools({true, true, false, true, true, true, true, true, true, true}));
  // The range is half open: 2 to 5 keeps rows 2, 3 and 4. Row 2 is null in the input and must be
  // null as row 0 of the slice.
  ArrayRef s = **DecimalArray::slice(a, 2, 5);
  EXPECT_EQ(rows(s), (Rows{"null", "3", "4"}));
  EXPECT_EQ(s.dtype(), a.dtype());
  const ByteBuffer* in = a.data<Decimal>().values.as_host();
  const ByteBuffer* out = s.data<Decimal>().values.as_host();
  // Two skipped rows of 16 bytes move the start by 32 bytes, and three kept rows span 48. The
  // pointer comparison proves that the slice views the input's memory.
  EXPECT_EQ(out->data(), in->data() + 32);
  EXPECT_EQ(out->len(), 48u);

  // Through the slice parent the rule folds into the same decimal slice.
  auto folded = a.slice(2, 5);
  ASSERT_TRUE(folded.ok()) << folded.error().to_string();
  ASSERT_TRUE(folded->is<Decimal>());
  EXPECT_EQ(rows(*folded), (Rows{"null", "3", "4"}));

  ArrayRef invalid = DecimalArray::new_i8(Buffer<int8_t>::copy_from({1, 2, 3}), kD42, Validity::all_invalid());
  EXPECT_EQ((*DecimalArray::slice(invalid, 1, 2))->validity()->kind(), Validity::Kind::AllInvalid);
  // End 4 lies past the three rows, so the slice is refused and not shortened to fit.
  EXPECT_FALSE(DecimalArray::slice(invalid, 2, 4).ok());
}

// The optimizer folds a mask function over a decimal input into the decimal
// array itself: the same values buffer under the combined validity.
TEST(DecimalMask, OptimizerFoldsTheMaskIntoTheValidity) {
  // A false bit turns the row into null and a true bit leaves it as it was.
  ArrayRef mask = BoolArray::from_bools({false, true, true, true}, Validity::non_nullable()).into_array();
  Buffer<int16_t> values = Buffer<int16_t>::copy_from({1, 2, 3, 4});
  struct Case {
    Validity validity;
    Rows expected;
  };
  // A row stays valid when both its own validity and the mask bit are true: {true, true, false,
  // true} with {false, true, true, true} leaves rows 1 and 3. A true mask bit cannot revive a row
  // that was already null.
  const Case cases[] = {
      {Validity::non_nullable(), {"null", "2", "3", "4"}},
      {bools({true, true, false, true}), {"null", "2", "null", "4"}},
      {Validity::all_invalid(), {"null", "null", "null", "null"}},
  };
  for (const Case& c : cases) {
    ArrayRef a = DecimalArray::new_i16(values, kD42, c.validity);
    auto masked = mask_array(a, mask, &array_library_session());
    ASSERT_TRUE(masked.ok()) << masked.error().to_string();
    ASSERT_TRUE(masked->is<Decimal>()) << masked->encoding_id();
    EXPECT_EQ(rows(*masked), c.expected);
    // The result is nullable even when the input was not, because the mask can add nulls.
    EXPECT_EQ(masked->dtype(), DType::decimal(kD42, Nullability::Nullable));
    EXPECT_EQ(masked->data<Decimal>().values.as_host()->data(), a.data<Decimal>().values.as_host()->data());
  }
  ArrayRef invalid = DecimalArray::new_i16(values, kD42, Validity::all_invalid());
  EXPECT_EQ(mask_array(invalid, mask, &array_library_session())->validity()->kind(), Validity::Kind::AllInvalid);
}

// A mask that is not yet a canonical boolean array leaves the mask function
// for the executor.
TEST(DecimalMask, NonCanonicalMaskStaysLazy) {
  ArrayRef a = DecimalArray::new_i16(Buffer<int16_t>::copy_from({1, 2, 3}), kD42, Validity::non_nullable());
  // The constant is true for each of the three rows, yet it is not held as a BoolArray, so the
  // fold does not apply even though the mask removes nothing.
  ArrayRef keep = ConstantArray::make(Scalar::boolean(true, Nullability::NonNullable), 3);
  auto lazy = ScalarFnArray::new_mask(3, {a, keep});
  ASSERT_TRUE(lazy.ok()) << lazy.error().to_string();
  auto optimized = lazy->optimized(&array_library_session());
  ASSERT_TRUE(optimized.ok()) << optimized.error().to_string();
  EXPECT_FALSE(optimized->is<Decimal>());
  // Reading a row still works on the unfolded array, because scalar_at evaluates the mask function
  // for that row.
  EXPECT_EQ(rows(*optimized), (Rows{"1", "2", "3"}));
}

// A value keeps the width it is held in; a null takes the precision's.
TEST(DecimalCanonical, ConstantExpandsInTheValuesWidth) {
  ExecutionCtx ctx(array_library_session());
  struct Case {
    Scalar scalar;
    DecimalType type;
    Rows expected;
  };
  // The value -7 would fit 8 bits but is held as int64, so the array is I64. The value 5 is held
  // as int8 and stays I8 despite precision 40. The null has no held width, so precision 10
  // decides: ten digits exceed 32 bits, which gives I64.
  const Case cases[] = {
      {Scalar::decimal(DecimalValue(int64_t{-7}), DecimalDType(3, 1), Nullability::NonNullable), DecimalType::I64,
       {"-7", "-7"}},
      {Scalar::decimal(DecimalValue(int8_t{5}), DecimalDType(40, 0), Nullability::Nullable), DecimalType::I8,
       {"5", "5"}},
      {Scalar::null(DType::decimal(DecimalDType(10, 2), Nullability::Nullable)), DecimalType::I64, {"null", "null"}},
  };
  for (const Case& c : cases) {
    auto out = execute_until_canonical(ConstantArray::make(c.scalar, 2), ctx);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    ASSERT_TRUE(out->is<Decimal>());
    EXPECT_EQ(out->data<Decimal>().values_type, c.type);
    EXPECT_EQ(out->dtype(), c.scalar.dtype());
    EXPECT_EQ(rows(*out), c.expected);
  }
}

TEST(DecimalCanonical, Empty) {
  auto empty = Canonical::empty(DType::decimal(DecimalDType(20, 2), Nullability::Nullable));
  ASSERT_TRUE(empty.ok()) << empty.error().to_string();
  const ArrayRef& a = empty->array();
  EXPECT_EQ(a.len(), 0u);
  // Twenty digits exceed the 64-bit range, so even without rows the storage is I128.
  EXPECT_EQ(a.data<Decimal>().values_type, DecimalType::I128);
  EXPECT_EQ(a.validity()->kind(), Validity::Kind::AllValid);
}

}  // namespace
}  // namespace tarnel
