// Arrays as Arrow kernel operands and kernel results back at a required
// length; Arrow null buffers from masks and validity; i32 values from Arrow.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrow/operands.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using arrow::DataType;

ArrayRef i64s(std::vector<int64_t> v) {
  return PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(v), Validity::non_nullable()).into_array();
}

// The test framework builds a new fixture for each test, so every case starts with its own `ctx`
// and sees no execution state left by another.
class ArrowOperands : public ::testing::Test {
 protected:
  // `array` handed over through the C interface and imported, as a kernel's result arrives.
  arrow::ImportedArray imported(const ArrayRef& array) {
    TarnelResult<arrow::Datum> datum = arrow::Datum::try_new(array, ctx);
    EXPECT_TRUE(datum.ok());
    // Copied out before the next step moves the array away. The C array struct describes lengths
    // and buffers but not their type, so `import_array` has to be told it separately.
    const DataType type = datum->array.data_type;
    ArrowArray c;
    EXPECT_TRUE(std::move(datum->array).into_c(&c).ok());
    TarnelResult<arrow::ImportedArray> in = arrow::import_array(&c, type);
    EXPECT_TRUE(in.ok());
    return std::move(in).value();
  }

  ExecutionCtx ctx{array_library_session()};
};

// A constant of a million rows is handed over as a single row with `is_scalar` set, so the
// operand's length says nothing about the rows it stands for. Three ordinary rows keep their
// length and leave the flag unset, even though both go through the same `try_new`.
TEST_F(ArrowOperands, AConstantIsOneRowThatStandsForAll) {
  const ArrayRef million = ConstantArray::make(Scalar::primitive<int64_t>(7, Nullability::NonNullable), 1'000'000);
  TarnelResult<arrow::Datum> constant = arrow::Datum::try_new(million, ctx);
  ASSERT_TRUE(constant.ok()) << constant.error().to_string();
  EXPECT_TRUE(constant->is_scalar);
  EXPECT_EQ(constant->array.data.length, 1);

  TarnelResult<arrow::Datum> rows = arrow::Datum::try_new(i64s({1, 2, 3}), ctx);
  ASSERT_TRUE(rows.ok());
  EXPECT_FALSE(rows->is_scalar);
  EXPECT_EQ(rows->array.data.length, 3);

  TarnelResult<arrow::Datum> typed = arrow::Datum::try_new_with_type(i64s({1, 2, 3}), DataType::int64(), ctx);
  ASSERT_TRUE(typed.ok()) << typed.error().to_string();
  EXPECT_EQ(typed->array.data_type.id(), arrow::TypeId::Int64);
}

// One row is stretched to the target as a `Constant`, and a result that already has the target
// length passes through. Any other mismatch, here 3 rows for 10, is not returned as an error but
// ends the process with code 101, which is why the last check needs a death test.
TEST_F(ArrowOperands, AKernelResultMeetsTheTargetLength) {
  TarnelResult<ArrayRef> one = arrow::broadcast_to_len(imported(i64s({5})), 10, false, ctx);
  ASSERT_TRUE(one.ok()) << one.error().to_string();
  EXPECT_EQ(one->len(), 10u);
  EXPECT_TRUE(one->is<Constant>());
  TarnelResult<ArrayRef> same = arrow::broadcast_to_len(imported(i64s({1, 2, 3})), 3, false, ctx);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->len(), 3u);
  EXPECT_EXIT((void)arrow::broadcast_to_len(imported(i64s({1, 2, 3})), 10, false, ctx),
              ::testing::ExitedWithCode(101), "Array length mismatch, expected 10 got 3 for encoding tarnel.primitive");
}

TEST_F(ArrowOperands, NullBuffersOfValidity) {
  // A null buffer is expected only where some row is null. The last case shows that the rows
  // decide and not the kind of validity: an array of five true values gives no buffer, just as
  // `all_valid` does.
  const struct {
    const char* name;
    Validity validity;
    std::optional<std::vector<bool>> valid;  // none: no null buffer
  } cases[] = {
      {"non-nullable", Validity::non_nullable(), std::nullopt},
      {"all valid", Validity::all_valid(), std::nullopt},
      {"all invalid", Validity::all_invalid(), std::vector<bool>(5, false)},
      {"some null", Validity::from_array(BoolArray::from_bools({true, false, true, true, false}, Validity::non_nullable()).into_array()),
       std::vector<bool>{true, false, true, true, false}},
      {"an array of valid rows", Validity::from_array(BoolArray::from_bools({true, true, true, true, true}, Validity::non_nullable()).into_array()),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TarnelResult<std::optional<arrow::NullBuffer>> nulls = arrow::to_null_buffer(c.validity, 5, ctx);
    ASSERT_TRUE(nulls.ok()) << nulls.error().to_string();
    // Fatal on purpose: the lines below dereference the buffer whenever the case expects one, so
    // presence has to agree first.
    ASSERT_EQ(nulls->has_value(), c.valid.has_value());
    if (!c.valid) continue;
    std::vector<bool> bits;
    for (const bool b : (*nulls)->bits.iter()) bits.push_back(b);
    EXPECT_EQ(bits, *c.valid);
    EXPECT_EQ((*nulls)->null_count, static_cast<uint64_t>(std::count(c.valid->begin(), c.valid->end(), false)));
  }
}

// Slicing rows 1 to 6 out of 1,1,0,1,0,0 leaves 1,0,1,0,0: five rows, three of them null. The
// offset of 1 shows that the bits were not shifted down to start at zero, so a reader must add it.
TEST_F(ArrowOperands, AMaskSharesItsBitsWithTheirOffset) {
  const std::array<bool, 6> flags{true, true, false, true, false, false};
  const Mask mask = Mask::from_buffer(BitBuffer::from_bools(flags)).slice(1, 6);
  TarnelResult<std::optional<arrow::NullBuffer>> nulls = arrow::to_null_buffer(mask);
  ASSERT_TRUE(nulls.ok() && nulls->has_value());
  EXPECT_EQ((*nulls)->bits.offset(), 1u);
  EXPECT_EQ((*nulls)->bits.len(), 5u);
  EXPECT_EQ((*nulls)->null_count, 3u);
  EXPECT_FALSE(arrow::to_null_buffer(Mask::new_true(4))->has_value());
  TarnelResult<std::optional<arrow::NullBuffer>> none_valid = arrow::to_null_buffer(Mask::new_false(4));
  ASSERT_TRUE(none_valid.ok() && none_valid->has_value());
  EXPECT_EQ((*none_valid)->null_count, 4u);
}

// Twelve bytes make three values, and the equal data pointers prove that nothing was copied. Ten
// bytes are no multiple of four, and eight bytes starting at `bytes + 2` are whole values but
// misaligned for `int32_t`; both are refused. The misaligned range ends at byte 10, inside the
// vector.
TEST(ArrowI32Buffer, WrapsAlignedWholeValuesWithoutACopy) {
  auto values = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{4, -1, 9});
  const auto* bytes = reinterpret_cast<const uint8_t*>(values->data());
  TarnelResult<PrimitiveArray> wrapped = arrow::from_arrow_i32_buffer(ArrowBuffer{bytes, 12, values});
  ASSERT_TRUE(wrapped.ok()) << wrapped.error().to_string();
  EXPECT_EQ(wrapped->len(), 3u);
  EXPECT_EQ(wrapped->as_slice<int32_t>().data(), values->data());
  EXPECT_FALSE(arrow::from_arrow_i32_buffer(ArrowBuffer{bytes, 10, values}).ok());
  EXPECT_FALSE(arrow::from_arrow_i32_buffer(ArrowBuffer{bytes + 2, 8, values}).ok());
}

}  // namespace
}  // namespace tarnel
