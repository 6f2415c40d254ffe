// The fixed-size list builder: rows of exactly list-size elements.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/fixed_size_list_builder.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

// Appends rows to fixed-size list builders as scalars, arrays, zeros and nulls, then finishes them
// and checks the row count and the flat child array of elements. Each row, null or not, takes
// exactly list-size elements in that child. A row of the wrong type or length comes back as an
// error and adds nothing, whereas a null in a non-nullable builder stops the process. The small
// helpers build the scalars to append and read finished rows back.
DType i32(Nullability n) { return DType::primitive(PType::I32, n); }
Scalar int_scalar(int32_t v, Nullability n) { return Scalar::primitive(v, n); }
// The list size is not passed but comes from the number of values, so two values make a scalar of
// type fixed_size_list[2].
Scalar list_of(const DType& element, std::vector<Scalar> values, Nullability n) {
  return Scalar::create_list(element, std::move(values), n, ListKind::FixedSizeList);
}

std::vector<Scalar> row(const ArrayRef& array, uint64_t index) {
  ExecutionCtx ctx(array_library_session());
  TarnelResult<Scalar> s = array.scalar_at(index, ctx);
  EXPECT_TRUE(s.ok());
  // A row without elements to return reads as an empty vector, so nullness has to be checked on
  // the scalar itself.
  return s->as_list().elements().value_or(std::vector<Scalar>{});
}

// Row 0 is null and row 1 is zero, yet both fill three slots, giving 6 elements. Without the
// filler under the null, row 1 would not begin at element 3.
TEST(FixedSizeListBuilder, NullRowsHoldDefaultElements) {
  for (Nullability element_n : {Y, N}) {
    SCOPED_TRACE(element_n == Y ? "nullable elements" : "non-nullable elements");
    std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(DType::fixed_size_list(i32(element_n), 3, Y), 2);
    builder->append_null();
    builder->append_zero();
    const ArrayRef array = builder->finish();
    ASSERT_EQ(array.len(), 2u);
    const ArrayRef& elements = FixedSizeListArray::elements(array);
    ASSERT_EQ(elements.len(), 6u);
    ExecutionCtx ctx(array_library_session());
    // The filler under a null row is the element type's default: null if elements may be null,
    // otherwise zero.
    EXPECT_EQ(elements.scalar_at(0, ctx)->is_null(), element_n == Y);
    EXPECT_TRUE(array.scalar_at(0, ctx)->is_null());
    EXPECT_FALSE(array.scalar_at(1, ctx)->is_null());
    // A zero row holds real zeros even when its elements are nullable, unlike the null row.
    EXPECT_EQ(row(array, 1)[2], int_scalar(0, element_n));
  }
}

TEST(FixedSizeListBuilder, ScalarsMustMatchTypeAndSize) {
  const DType list = DType::fixed_size_list(i32(N), 3, Y);
  auto builder = FixedSizeListBuilder::with_capacity(i32(N), 3, Y, 4);
  ASSERT_TRUE(builder->append_scalar(list_of(i32(N), {int_scalar(1, N), int_scalar(2, N), int_scalar(3, N)}, Y)).ok());
  // A shorter list is of another type, and the type is checked first.
  TarnelResult<void> short_row = builder->append_scalar(list_of(i32(N), {int_scalar(1, N), int_scalar(2, N)}, Y));
  ASSERT_FALSE(short_row.ok());
  EXPECT_EQ(short_row.error().to_string(),
            "Other error: FixedSizeListBuilder expected scalar with dtype fixed_size_list(i32)[3]?, got "
            "fixed_size_list(i32)[2]?");
  TarnelResult<void> wrong = builder->append_scalar(int_scalar(1, N));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().to_string(),
            "Other error: FixedSizeListBuilder expected scalar with dtype fixed_size_list(i32)[3]?, got i32");
  // A null scalar of the list type passes because the list itself is nullable, although its
  // elements are not.
  ASSERT_TRUE(builder->append_scalar(Scalar::null(list)).ok());
  const ArrayRef array = builder->finish();
  // The first list and the null; the two rejected scalars left no row behind.
  EXPECT_EQ(array.len(), 2u);
  EXPECT_EQ(row(array, 0)[1], int_scalar(2, N));
  // Finishing hands over the rows and leaves the builder empty.
  EXPECT_EQ(builder->len(), 0u);
}

TEST(FixedSizeListBuilder, ArraysAsRows) {
  ExecutionCtx ctx(array_library_session());
  auto builder = FixedSizeListBuilder::with_capacity(i32(N), 2, N, 1);
  const std::vector<int32_t> two{7, 8};
  ASSERT_TRUE(builder->append_array_as_list(PrimitiveArray::from_values<int32_t>(two, Validity::non_nullable()).array(), ctx).ok());
  // An all-valid array contains no nulls, but its type is still i32?, and the match with the
  // element type includes nullability.
  TarnelResult<void> nullable =
      builder->append_array_as_list(PrimitiveArray::from_values<int32_t>(two, Validity::all_valid()).array(), ctx);
  ASSERT_FALSE(nullable.ok());
  EXPECT_EQ(nullable.error().to_string(), "Other error: Array dtype i32? does not match list element dtype i32");
  const std::vector<int32_t> three{1, 2, 3};
  // The element type matches here, so it is the length check that rejects the array: 3 elements
  // for lists of 2.
  TarnelResult<void> longer =
      builder->append_array_as_list(PrimitiveArray::from_values<int32_t>(three, Validity::non_nullable()).array(), ctx);
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error().to_string(), "Other error: Array length 3 does not match fixed list size 2");
  const ArrayRef array = builder->finish();
  EXPECT_EQ(array.len(), 1u);
  EXPECT_EQ(row(array, 0)[1], int_scalar(8, N));
}

// With lists of size 0 the child array stays empty, so the row count cannot be worked out from it
// and must be kept separately: three zeros and one null make 4.
TEST(FixedSizeListBuilder, ZeroListSizeCountsRowsOnly) {
  auto builder = FixedSizeListBuilder::with_capacity(i32(N), 0, Y, 0);
  builder->append_zeros(3);
  builder->append_null();
  const ArrayRef array = builder->finish();
  EXPECT_EQ(array.len(), 4u);
  EXPECT_EQ(FixedSizeListArray::elements(array).len(), 0u);
}

// The message gives the number of nulls asked for, and a single append reports 1 in the same
// wording.
TEST(FixedSizeListBuilder, NullsOnNonNullableStop) {
  EXPECT_STOPS(FixedSizeListBuilder::with_capacity(i32(N), 2, N, 0)->append_nulls_unchecked(2),
               "tried to append 2 nulls to a non-nullable array builder");
  EXPECT_STOPS(FixedSizeListBuilder::with_capacity(i32(N), 2, N, 0)->append_null(),
               "tried to append 1 nulls to a non-nullable array builder");
}

}  // namespace
}  // namespace tarnel
