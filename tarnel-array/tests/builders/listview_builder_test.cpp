// The list builder: rows, list arrays and list-view arrays all end up back to
// back in row order, so the result is always zero-copy to a list.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/listview_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/dtypes.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

using Rows = std::vector<std::optional<std::vector<int64_t>>>;
using Ints = std::vector<int64_t>;

DType i32() { return DType::primitive(PType::I32, N); }

// T has to be named by the caller, since it cannot be deduced from a braced list. It also fixes
// the integer width of the array, which lets the tests feed offsets and sizes of several widths.
template <class T>
ArrayRef values(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

// Half-open range: iota(100, 103) holds 100, 101 and 102, and equal bounds give an empty array.
// From 0, each value equals its own index, so an element in a result tells which source position
// it was copied from.
ArrayRef iota(int32_t from, int32_t to) {
  std::vector<int32_t> out;
  for (int32_t i = from; i < to; ++i) out.push_back(i);
  return values<int32_t>(out);
}

Validity validity_of(std::initializer_list<bool> bits) {
  return Validity::from_array(BoolArray::from_bools(bits, Validity::non_nullable()).into_array());
}

// Executes the array to primitive form and widens to int64_t, so expectations of one type serve
// all widths. T must be the stored type, since the buffer is read as a slice of T.
template <class T>
Ints ints(const ArrayRef& array) {
  ExecutionCtx ctx(array_library_session());
  PrimitiveArray p = *to_primitive(array, ctx);
  Ints out;
  for (T v : p.as_slice<T>()) out.push_back(static_cast<int64_t>(v));
  return out;
}

// Reads rows through scalar_at instead of offsets and sizes, so it checks the logical content
// whatever the layout. A null row becomes nullopt and stays distinct from an empty list.
Rows rows_of(const ArrayRef& lists) {
  ExecutionCtx ctx(array_library_session());
  Rows out;
  for (uint64_t i = 0; i < lists.len(); ++i) {
    const std::optional<std::vector<Scalar>> elements = lists.scalar_at(i, ctx)->as_list().elements();
    if (!elements) {
      out.push_back(std::nullopt);
      continue;
    }
    Ints list;
    // Both the elements and their values are dereferenced directly, so this helper is only for
    // lists of non-null integers.
    for (const Scalar& e : *elements) list.push_back(*e.as_primitive().as_i64());
    out.push_back(list);
  }
  return out;
}

// The elements are non-nullable i32 values; n is the nullability of the list itself and must match
// the builder's type for the scalar to be accepted.
Scalar list_scalar(std::vector<int32_t> items, Nullability n) {
  std::vector<Scalar> elements;
  for (int32_t v : items) elements.push_back(Scalar::primitive(v, N));
  return Scalar::list(i32(), std::move(elements), n);
}

// Offsets plus sizes of a finished array must chain with no gap.
void expect_contiguous(const ListViewArray& view) {
  EXPECT_TRUE(view.is_zero_copy_to_list());
  const Ints o = ints<uint64_t>(view.offsets());
  const Ints s = ints<uint64_t>(view.sizes());
  // Holds the end of the previous row, which the next offset must equal. Offsets 0, 3, 5, 5 with
  // sizes 3, 2, 0, 3 move it through 3, 5, 5 and 8; null and empty rows have to carry a fitting
  // offset too.
  int64_t next = 0;
  for (size_t i = 0; i < o.size(); ++i) {
    EXPECT_EQ(o[i], next) << "row " << i;
    next = o[i] + s[i];
  }
  // The last row must end exactly at the end of the elements, which rules out unreferenced values
  // left behind it.
  EXPECT_EQ(static_cast<uint64_t>(next), view.elements().len());
}

TEST(ListViewBuilder, RowsFromScalarsNullsAndZeros) {
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(DType::list(i32(), Y), 4);
  ASSERT_TRUE(builder->append_scalar(list_scalar({1, 2}, Y)).ok());
  builder->append_null();
  ASSERT_TRUE(builder->append_scalar(list_scalar({}, Y)).ok());
  // The zero value of a list is an empty, valid row, unlike the null row appended above; both have
  // size 0.
  builder->append_zero();
  ASSERT_TRUE(builder->append_scalar(Scalar::null(DType::list(i32(), Y))).ok());
  ASSERT_TRUE(builder->append_scalar(list_scalar({3}, Y)).ok());
  const ArrayRef array = builder->finish();
  const ListViewArray view = *ListViewArray::from_array(array);
  EXPECT_EQ(rows_of(array), (Rows{Ints{1, 2}, std::nullopt, Ints{}, Ints{}, std::nullopt, Ints{3}}));
  // Only the first row moves the offset on, by its two elements. The four null or empty rows
  // repeat 2, and the last row starts there as well.
  EXPECT_EQ(ints<uint64_t>(view.offsets()), (Ints{0, 2, 2, 2, 2, 2}));
  expect_contiguous(view);
  // Finishing hands over the rows and leaves the builder with none.
  EXPECT_TRUE(builder->is_empty());
}

TEST(ListViewBuilder, ScalarOfAnotherTypeIsAnError) {
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(DType::list(i32(), N), 1);
  // The types differ only in the outer nullability. A mismatched scalar comes back as an error
  // that the caller can handle, whereas append_null on a non-nullable builder stops the process.
  TarnelResult<void> null_row = builder->append_scalar(Scalar::null(DType::list(i32(), Y)));
  ASSERT_FALSE(null_row.ok());
  EXPECT_EQ(null_row.error().to_string(),
            "Other error: ListViewBuilder expected scalar with dtype list(i32), got list(i32)?");
  EXPECT_EQ(builder->len(), 0u);
}

TEST(ListViewBuilder, AppendedListArrayCopiesOnlyTheReferencedElements) {
  ExecutionCtx ctx(array_library_session());
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(DType::list(i32(), Y), 4);
  // The generic factory yields the instance with 64-bit offsets and sizes, so the cast has to name
  // exactly these parameters. The typed pointer and builder refer to the same object, and rows
  // added through either land in one sequence.
  auto* typed = builder_as<ListViewBuilder<uint64_t, uint64_t>>(*builder);
  ASSERT_NE(typed, nullptr);
  // The whole array becomes a single row of three elements, so the list array appended next starts
  // at element 3 and its offsets have to be shifted.
  ASSERT_TRUE(typed->append_array_as_list(iota(100, 103), ctx).ok());
  // The offsets select 5 to 6, nothing, and 7 to 9 out of twelve elements; 0 to 4 and 10 to 11 lie
  // outside and must not be copied. The middle row is null.
  const ListArray list = *ListArray::try_new(iota(0, 12), values<int16_t>({5, 7, 7, 10}), validity_of({true, false, true}), test::LibraryCtx());
  ASSERT_TRUE(list.array().append_to_builder(*builder, ctx).ok());
  const ListViewArray view = *ListViewArray::from_array(builder->finish());
  EXPECT_EQ(ints<int32_t>(view.elements()), (Ints{100, 101, 102, 5, 6, 7, 8, 9}));
  // Each source start is rebased by subtracting the first offset, 5, and adding the 3 elements
  // already present: 5 becomes 3, and both 7s become 5.
  EXPECT_EQ(ints<uint64_t>(view.offsets()), (Ints{0, 3, 5, 5}));
  EXPECT_EQ(ints<uint64_t>(view.sizes()), (Ints{3, 2, 0, 3}));
  EXPECT_EQ(rows_of(view.array()), (Rows{Ints{100, 101, 102}, Ints{5, 6}, std::nullopt, Ints{7, 8, 9}}));
  expect_contiguous(view);
}

TEST(ListViewBuilder, AppendedListViewIsLaidOutInRowOrder) {
  ExecutionCtx ctx(array_library_session());
  // Overlapping and unordered lists over 6 elements.
  const ListViewArray overlapping = *ListViewArray::try_new(iota(0, 6), values<uint8_t>({4, 0, 1}),
                                                            values<uint8_t>({2, 3, 3}), Validity::non_nullable(), test::LibraryCtx());
  // Already flagged: only trimmed.
  const ListViewArray flagged = ListViewArray::new_unchecked(iota(10, 16), values<uint32_t>({2, 3}),
                                                             values<uint32_t>({1, 2}), Validity::non_nullable(), true);
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(DType::list(i32(), N), 0);
  // Puts an empty row in front, so the appended arrays do not start at row 0. The capacity of 0
  // above is no limit on what may follow.
  builder->append_zero();
  ASSERT_TRUE(overlapping.array().append_to_builder(*builder, ctx).ok());
  ASSERT_TRUE(flagged.array().append_to_builder(*builder, ctx).ok());
  const ListViewArray view = *ListViewArray::from_array(builder->finish());
  // The overlapping view reads two elements at 4, three at 0 and three at 1, so 1 and 2 are copied
  // twice. The flagged view reads one element at index 2 and two at index 3, giving 12, then 13
  // and 14.
  EXPECT_EQ(rows_of(view.array()), (Rows{Ints{}, Ints{4, 5}, Ints{0, 1, 2}, Ints{1, 2, 3}, Ints{12}, Ints{13, 14}}));
  // Eight elements from the overlapping view plus three from the flagged one; its unreferenced 10,
  // 11 and 15 are trimmed away.
  EXPECT_EQ(view.elements().len(), 11u);
  expect_contiguous(view);
}

TEST(ListViewBuilder, EmptyArraysChangeNothing) {
  ExecutionCtx ctx(array_library_session());
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(DType::list(i32(), Y), 0);
  // A list array without rows still carries one offset, as it has one more offset than rows, while
  // the list view below has neither offsets nor sizes. Both shapes of empty input have to be
  // accepted.
  const ListArray list = *ListArray::try_new(iota(0, 0), values<int32_t>({0}), Validity::all_valid(), test::LibraryCtx());
  const ListViewArray view = *ListViewArray::try_new(iota(0, 0), values<int32_t>({}), values<int32_t>({}),
                                                     Validity::all_valid(), test::LibraryCtx());
  ASSERT_TRUE(builder->append_list_array(list.array(), ctx).ok());
  ASSERT_TRUE(builder->append_listview_array(view.array(), ctx).ok());
  EXPECT_EQ(builder->len(), 0u);
  const ListViewArray done = *ListViewArray::from_array(builder->finish());
  EXPECT_EQ(done.len(), 0u);
  EXPECT_TRUE(done.is_zero_copy_to_list());
}

TEST(ListViewBuilder, CorruptOffsetsAreErrors) {
  ExecutionCtx ctx(array_library_session());
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(DType::list(i32(), N), 0);
  // Built unchecked so that the bad offsets reach the builder, whose own validation is under test.
  // The first row, 0 to 4, is well formed; the second would run from 4 back to 2.
  const ListArray decreasing = ListArray::new_unchecked(iota(0, 6), values<int32_t>({0, 4, 2}), Validity::non_nullable());
  EXPECT_EQ(builder->append_list_array(decreasing.array(), ctx).error().to_string(),
            "Other error: list offsets must not decrease: offsets[1] = 4 > offsets[2] = 2");
  // The offsets increase here, so the order check alone would not catch them; -2 fails because it
  // has no unsigned form.
  const ListArray negative = ListArray::new_unchecked(iota(0, 6), values<int32_t>({-2, 1}), Validity::non_nullable());
  EXPECT_EQ(builder->append_list_array(negative.array(), ctx).error().to_string(),
            "Other error: Offsets must always fit in usize");
  // Neither failure leaves a row behind, not even the valid first row of the decreasing array.
  EXPECT_EQ(builder->len(), 0u);
}

TEST(ListViewBuilder, ChunksOfBothFormsAppendInOrder) {
  ExecutionCtx ctx(array_library_session());
  // Offsets 1, 3, 4 skip element 0 and give the rows {1, 2} and {3}. The view below takes one
  // element at index 1 of 7, 8, which is {8}.
  const ListArray a = *ListArray::try_new(iota(0, 4), values<int32_t>({1, 3, 4}), Validity::non_nullable(), test::LibraryCtx());
  const ListViewArray b = *ListViewArray::try_new(iota(7, 9), values<int32_t>({1}), values<int32_t>({1}),
                                                  Validity::non_nullable(), test::LibraryCtx());
  TarnelResult<ArrayRef> chunked = ChunkedArray::try_new({a.array(), b.array()}, a.dtype());
  ASSERT_TRUE(chunked.ok()) << chunked.error().to_string();
  std::unique_ptr<ArrayBuilder> builder = builder_with_capacity(a.dtype(), 3);
  TarnelResult<void> appended = chunked->append_to_builder(*builder, ctx);
  ASSERT_TRUE(appended.ok()) << appended.error().to_string();
  EXPECT_EQ(rows_of(builder->finish()), (Rows{Ints{1, 2}, Ints{3}, Ints{8}}));
}

TEST(ListViewBuilderDeathTest, MisuseStops) {
  // A u8 instance holds at most 254 elements.
  auto narrow = ListViewBuilder<uint8_t, uint8_t>::with_capacity(i32(), N, 0, 0);
  ExecutionCtx ctx(array_library_session());
  // Exactly 254 elements still fit. One more would make 255, which is refused although a u8 could
  // represent it.
  ASSERT_TRUE(narrow->append_array_as_list(iota(0, 254), ctx).ok());
  EXPECT_STOPS((void)narrow->append_array_as_list(iota(0, 1), ctx), "appending this list would cause an offset overflow");

  std::unique_ptr<ArrayBuilder> strict = builder_with_capacity(DType::list(i32(), N), 0);
  EXPECT_STOPS(strict->append_null(), "tried to append 1 nulls to a non-nullable array builder");
  // The unchecked form records the nulls; finishing them into a non-nullable list stops.
  strict->append_nulls_unchecked(2);
  EXPECT_EQ(strict->len(), 2u);
  // The statement runs in a child process, which must exit with code 101. The nulls were only
  // counted when appended, so the conflict with the non-nullable type surfaces here.
  EXPECT_EXIT((void)strict->finish(), ::testing::ExitedWithCode(101), "");
}

}  // namespace
}  // namespace tarnel
