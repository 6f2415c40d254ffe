// Rebasing a list: offsets from zero over only the elements the rows use.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// These tests pass small lists through rebase_offsets and read the resulting offsets and elements
// back as plain integers. The inputs are a flat list with a null row, a list of lists, and a list
// built without checks around a negative offset. The rebase and ints helpers open an execution
// context per call, so a test hands nothing to the next one through a context.
template <class T>
ArrayRef values(std::vector<T> v) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), Validity::non_nullable()).into_array();
}

std::vector<int32_t> iota(int32_t from, int32_t to) {
  std::vector<int32_t> out;
  for (int32_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

// The values of an integer array of type T, executed.
template <class T>
std::vector<int64_t> ints(const ArrayRef& array) {
  // T has to name the array's own element type, since the values are viewed as T first and only
  // then widened to int64_t for comparison.
  ExecutionCtx ctx(array_library_session());
  TarnelResult<PrimitiveArray> p = to_primitive(array, ctx);
  EXPECT_TRUE(p.ok()) << p.error().to_string();
  std::vector<int64_t> out;
  for (T v : p->as_slice<T>()) out.push_back(static_cast<int64_t>(v));
  return out;
}

TarnelResult<ListArray> rebase(const ListArray& list) {
  ExecutionCtx ctx(array_library_session());
  return list.rebase_offsets(ctx);
}

TEST(ListRebase, OffsetsStartAtZeroOverTheUsedElements) {
  const bool bits[] = {true, false};
  // Row 0 covers elements 3 and 4, row 1 covers 5 to 8, and elements 0 to 2 and 9 to 11 belong to
  // no row. Subtracting the first offset, 3, turns {3, 5, 9} into {0, 2, 6}.
  const ListArray list = *ListArray::try_new(values<int32_t>(iota(0, 12)), values<uint16_t>({3, 5, 9}),
                                             Validity::from_bit_buffer(BitBuffer::from_bools(bits), Nullability::Nullable), test::LibraryCtx());
  TarnelResult<ListArray> rebased = rebase(list);
  ASSERT_TRUE(rebased.ok()) << rebased.error().to_string();
  EXPECT_EQ(rebased->offsets().dtype(), DType::primitive(PType::U16, Nullability::NonNullable));
  EXPECT_EQ(ints<uint16_t>(rebased->offsets()), (std::vector<int64_t>{0, 2, 6}));
  EXPECT_EQ(ints<int32_t>(rebased->elements()), (std::vector<int64_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(rebased->dtype(), list.dtype());
  ExecutionCtx ctx(array_library_session());
  EXPECT_TRUE(*rebased->array().is_valid(0, ctx));
  // Row 1 is null, yet its four elements still count in the last offset, 6: rebasing trims the
  // ends and does not empty null rows.
  EXPECT_FALSE(*rebased->array().is_valid(1, ctx));
}

TEST(ListRebase, NestedListsAreRebasedToo) {
  // Inner rows [0 1] [2 3] [4 5 6] [7 8 9]; the outer row takes inner rows 1 and 2.
  const ArrayRef inner =
      ListArray::try_new(values<int32_t>(iota(0, 10)), values<int32_t>({0, 2, 4, 7, 10}), Validity::non_nullable(), test::LibraryCtx())
          ->array();
  const ListArray outer = *ListArray::try_new(inner, values<int64_t>({1, 3}), Validity::non_nullable(), test::LibraryCtx());
  TarnelResult<ListArray> rebased = rebase(outer);
  ASSERT_TRUE(rebased.ok()) << rebased.error().to_string();
  EXPECT_EQ(ints<int64_t>(rebased->offsets()), (std::vector<int64_t>{0, 2}));
  std::optional<ListArray> nested = ListArray::from_array(rebased->elements());
  ASSERT_TRUE(nested.has_value()) << rebased->elements().encoding_id();
  // Inner offsets 2, 4, 7 bound the two rows in use, so they become 0, 2, 5 over elements 2 to 6.
  EXPECT_EQ(ints<int32_t>(nested->offsets()), (std::vector<int64_t>{0, 2, 5}));
  EXPECT_EQ(ints<int32_t>(nested->elements()), (std::vector<int64_t>{2, 3, 4, 5, 6}));
}

TEST(ListRebase, AnUnreadableOffsetIsAnError) {
  // try_new refuses a negative first offset, so the list is built unchecked to let the bad value
  // reach the rebase.
  const ListArray list =
      ListArray::new_unchecked(values<int32_t>(iota(0, 4)), values<int64_t>({-1, 2}), Validity::non_nullable());
  TarnelResult<ListArray> rebased = rebase(list);
  ASSERT_FALSE(rebased.ok());
  EXPECT_EQ(rebased.error().to_string(), "Other error: offset value does not fit in usize");
}

}  // namespace
}  // namespace tarnel
