// List views read row by row, rebuilt back to back (by gathered positions for
// short lists, by appended slices for long ones) and trimmed to the elements
// their rows reference.
#include <gtest/gtest.h>

#include <numeric>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// The array is non-nullable because ListViewArray::try_new refuses nullable offsets and sizes.
template <class T>
ArrayRef values(std::vector<T> v) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), Validity::non_nullable()).into_array();
}

// The value of an element equals its position, so expected elements below can be read as
// positions: 10, 11, 12 came from a window starting at 10.
ArrayRef iota(int32_t n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return values<int32_t>(std::move(v));
}

Validity rows(std::initializer_list<bool> bits) {
  return Validity::from_array(BoolArray::from_bools(bits, Validity::non_nullable()).into_array());
}

// T must be the array's stored type, since as_slice reads the values as T. Going through
// to_primitive first lets this read offsets that are still lazy, and widening to int64_t gives
// expectations one type whatever the width.
template <class T>
std::vector<int64_t> ints(const ArrayRef& array) {
  ExecutionCtx ctx(array_library_session());
  const PrimitiveArray p = *to_primitive(array, ctx);
  std::vector<int64_t> out;
  for (const T v : p.as_slice<T>()) out.push_back(static_cast<int64_t>(v));
  return out;
}

// Compares arrays by what their rows say, nulls included. Two arrays with different offsets and
// elements still match when their lists are the same.
std::vector<std::string> row_texts(const ArrayRef& array) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < array.len(); ++i) out.push_back(array.scalar_at(i, test::LibraryCtx())->to_string());
  return out;
}

class ListViewRows : public ::testing::Test {
 protected:
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // Tests that look for a failure call rebuild directly.
  ListViewArray rebuilt(const ListViewArray& a, ListViewRebuildMode mode = ListViewRebuildMode::MakeZeroCopyToList) {
    TarnelResult<ListViewArray> r = a.rebuild(mode, ctx);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return *r;
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(ListViewRows, RowsAreReadOneByOne) {
  // Offsets and sizes may differ in type. Row 0 is 2..5 and row 1 is 0..2, so the rows are out of
  // order but within the five elements.
  const ListViewArray a =
      *ListViewArray::try_new(iota(5), values<int32_t>({2, 0}), values<uint8_t>({3, 2}), Validity::non_nullable(), test::LibraryCtx());
  EXPECT_EQ(a.offset_at(0, ctx).value(), 2u);
  EXPECT_EQ(a.size_at(1, ctx).value(), 2u);
  EXPECT_EQ(ints<int32_t>(*a.list_elements_at(0, ctx)), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(ints<int32_t>(*a.list_elements_at(1, ctx)), (std::vector<int64_t>{0, 1}));
  // The lowest offset is 0, from row 1, and the highest end is 2 + 3 = 5, from row 0, so neither
  // bound can be taken from a fixed row.
  EXPECT_EQ(a.referenced_element_bounds(ctx).value(), (std::pair<uint64_t, uint64_t>{0, 5}));
  // A row index past the end stops the program instead of coming back as an error in the result.
  EXPECT_STOPS((void)a.offset_at(2, ctx), "Index 2 out of bounds 0..2");
  // The offset is the largest a u8 holds and the row ends at 255 + 1 = 256, which no u8 holds. The
  // end must therefore be worked out in a wider type than the offsets'.
  const ListViewArray wide = *ListViewArray::try_new(iota(256), values<uint8_t>({255}), values<uint64_t>({1}),
                                                     Validity::non_nullable(), test::LibraryCtx());
  EXPECT_EQ(wide.offset_at(0, ctx).value(), 255u);
  EXPECT_EQ(wide.size_at(0, ctx).value(), 1u);
}

TEST_F(ListViewRows, ReferencedBoundsAndDensity) {
  // Windows that reference nothing still count.
  const ListViewArray empty_windows =
      *ListViewArray::try_new(iota(10), values<uint32_t>({5, 7}), values<uint32_t>({0, 0}), Validity::non_nullable(), test::LibraryCtx());
  // The lowest offset is 5 and the highest end is 7 + 0 = 7, giving a range of two elements
  // although no row contains either of them.
  EXPECT_EQ(empty_windows.referenced_element_bounds(ctx).value(), (std::pair<uint64_t, uint64_t>{5, 7}));
  // A flagged array answers from its first and last row.
  const ListViewArray flagged = ListViewArray::new_unchecked(iota(10), values<uint32_t>({0, 3}),
                                                             values<uint32_t>({3, 4}), Validity::non_nullable(), true);
  // The first row starts at 0 and the last ends at 3 + 4 = 7. Back-to-back rows in order make
  // these the extremes, so the rows between need no look.
  EXPECT_EQ(flagged.referenced_element_bounds(ctx).value(), (std::pair<uint64_t, uint64_t>{0, 7}));
  const ListViewArray no_rows =
      *ListViewArray::try_new(iota(3), values<uint8_t>({}), values<uint8_t>({}), Validity::non_nullable(), test::LibraryCtx());
  EXPECT_EQ(no_rows.referenced_element_bounds(ctx).error().to_string(),
            "Other error: referenced_element_bounds requires a non-empty array");
  // Without rows there are no bounds to report, which is an error above, but the density still has
  // an answer: zero.
  EXPECT_EQ(no_rows.element_density(ctx).value(), 0.0f);
  const ListViewArray repeated =
      *ListViewArray::try_new(iota(4), values<uint8_t>({0, 0, 0}), values<uint8_t>({4, 4, 4}), Validity::non_nullable(), test::LibraryCtx());
  // The sizes add up to 12 over 4 elements, yet the density is 1 and not 3: repeated references do
  // not push it above one.
  EXPECT_EQ(repeated.element_density(ctx).value(), 1.0f);
  const ListViewArray sparse =
      *ListViewArray::try_new(iota(20), values<uint8_t>({3}), values<uint8_t>({1}), Validity::non_nullable(), test::LibraryCtx());
  // One element of twenty is referenced. The comparison allows for rounding because 0.05 has no
  // exact float form.
  EXPECT_FLOAT_EQ(sparse.element_density(ctx).value(), 0.05f);
}

TEST_F(ListViewRows, ListsComeOutBackToBackInRowOrder) {
  // u16 offsets out of order, unreferenced elements, u8 sizes.
  const ListViewArray a = *ListViewArray::try_new(iota(15), values<uint16_t>({10, 0, 2}), values<uint8_t>({3, 0, 5}),
                                                  Validity::non_nullable(), test::LibraryCtx());
  // The windows are 10..13, an empty one, and 2..7. Rebuilding copies them in row order, so
  // elements 0, 1, 7 to 9, 13 and 14 disappear.
  const ListViewArray r = rebuilt(a);
  EXPECT_TRUE(r.is_zero_copy_to_list());
  // The new offsets are running sums of the sizes and can outgrow a narrow input type, so u16
  // becomes u32. No list gets longer, so the sizes can keep their u8.
  EXPECT_EQ(r.offsets().dtype().as_ptype(), PType::U32);
  EXPECT_EQ(r.sizes().dtype().as_ptype(), PType::U8);
  // Starts are 0, then 0 + 3 = 3, then 3 + 0 = 3: the empty row shares its offset with the row
  // after it.
  EXPECT_EQ(ints<uint32_t>(r.offsets()), (std::vector<int64_t>{0, 3, 3}));
  EXPECT_EQ(ints<uint8_t>(r.sizes()), (std::vector<int64_t>{3, 0, 5}));
  EXPECT_EQ(ints<int32_t>(r.elements()), (std::vector<int64_t>{10, 11, 12, 2, 3, 4, 5, 6}));
  // Overlapping lists repeat their shared elements.
  const ListViewArray overlap =
      *ListViewArray::try_new(iota(4), values<int64_t>({0, 1}), values<int8_t>({3, 3}), Validity::non_nullable(), test::LibraryCtx());
  const ListViewArray o = rebuilt(overlap);
  // Windows 0..3 and 1..4 share elements 1 and 2, so four input elements become six. A rebuild can
  // make the elements array longer as well as shorter.
  EXPECT_EQ(ints<int32_t>(o.elements()), (std::vector<int64_t>{0, 1, 2, 1, 2, 3}));
  EXPECT_EQ(o.offsets().dtype().as_ptype(), PType::I64);
  EXPECT_EQ(o.sizes().dtype().as_ptype(), PType::I8);
  // A flagged array is returned as it is.
  EXPECT_TRUE(rebuilt(r).array().ptr_eq(r.array()));
}

TEST_F(ListViewRows, NullListsBecomeEmpty) {
  const ListViewArray a = *ListViewArray::try_new(iota(10), values<int32_t>({0, 2, 9}), values<int32_t>({2, 7, 1}),
                                                  rows({true, false, true}), test::LibraryCtx());
  // Row 1 is null but has a stored window 2..9. The rebuild gives it size 0 and drops those seven
  // elements, so row 2 moves from offset 9 to offset 2.
  const ListViewArray r = rebuilt(a);
  EXPECT_EQ(ints<int32_t>(r.offsets()), (std::vector<int64_t>{0, 2, 2}));
  EXPECT_EQ(ints<int32_t>(r.sizes()), (std::vector<int64_t>{2, 0, 1}));
  // Rows are neither moved nor removed, so the validity array is passed on as the same array, not
  // rebuilt.
  EXPECT_EQ(r.validity().array().ptr_eq(a.validity().array()), true);
  const ListViewArray none = *ListViewArray::try_new(iota(4), values<uint8_t>({0, 1}), values<uint8_t>({2, 3}),
                                                     Validity::all_invalid(), test::LibraryCtx());
  const ListViewArray n = rebuilt(none);
  // The stored sizes 2 and 3 belong to null rows, so none of the four elements survives, while
  // both rows remain with offset 0.
  EXPECT_EQ(n.elements().len(), 0u);
  EXPECT_EQ(ints<uint32_t>(n.offsets()), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(n.validity().kind(), Validity::Kind::AllInvalid);
}

// Lists of 128 elements and more on average are appended slice by slice; the
// result is the same lists as the gather gives.
TEST_F(ListViewRows, LongListsAreAppendedInSlices) {
  struct Case {
    const char* name;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> sizes;
  };
  // The average is the sum of sizes over the row count: 256 / 2 = 128 in the first case, and (9 ×
  // 130 + 109) / 10 = 127.9, under 128, in the second. The third averages 500 / 4 = 125, so one
  // list of 500 elements is not enough to reach 128.
  const std::vector<Case> cases = {
      {"average 128: append", {300, 0}, {128, 128}},
      {"average 127 (1,279 over 10): gather", {0, 0, 0, 0, 0, 0, 0, 0, 0, 100}, {130, 130, 130, 130, 130, 130, 130, 130, 130, 109}},
      {"one long list among empty ones", {0, 5, 400, 0}, {0, 500, 0, 0}},
  };
  for (const Case& c : cases) {
    // Puts the case name on failures raised inside rebuilt() too, whose own messages do not carry
    // it.
    SCOPED_TRACE(c.name);
    const ListViewArray a =
        *ListViewArray::try_new(iota(1000), values<uint32_t>(c.offsets), values<uint32_t>(c.sizes), Validity::all_valid(), test::LibraryCtx());
    const ListViewArray r = rebuilt(a);
    // Rows are compared as text because offsets and elements differ between input and result; only
    // the lists have to agree.
    EXPECT_EQ(row_texts(r.array()), row_texts(a.array()));
    uint64_t total = 0;
    for (const uint32_t s : c.sizes) total += s;
    // The length equals the sum of sizes, so nothing unreferenced was left in and shared elements
    // were repeated. In the second case nine rows share elements 0..130, and the result still
    // holds 1,279.
    EXPECT_EQ(r.elements().len(), total);
    EXPECT_TRUE(r.is_zero_copy_to_list());
  }
  // Null lists' stored sizes count toward the average, but nothing of theirs is kept.
  const ListViewArray nulls =
      *ListViewArray::try_new(iota(300), values<uint16_t>({0, 10}), values<uint16_t>({200, 100}), Validity::all_invalid(), test::LibraryCtx());
  // The stored average is (200 + 100) / 2 = 150, above the limit for appending, so this covers
  // null rows on that path.
  EXPECT_EQ(rebuilt(nulls).elements().len(), 0u);
}

TEST_F(ListViewRows, SizesBeyondThirtyTwoBitsAreRefusedOnlyForValidLists) {
  // One more than the largest unsigned 32-bit value.
  const uint64_t huge = uint64_t{1} << 32;
  // Built unchecked because validation holds null rows to the same bounds, and a size of 2^32 over
  // three elements would be refused.
  const ListViewArray a = ListViewArray::new_unchecked(iota(3), values<uint32_t>({0, 0}), values<uint64_t>({huge, 1}),
                                                       rows({false, true}));
  // The null row's huge size is replaced by 0 and never has to fit 32 bits; row 1 keeps its single
  // element.
  EXPECT_EQ(ints<uint64_t>(rebuilt(a).sizes()), (std::vector<int64_t>{0, 1}));
  const ListViewArray valid = ListViewArray::new_unchecked(iota(3), values<uint32_t>({0}), values<uint64_t>({huge}),
                                                           Validity::non_nullable());
  // The same size on a valid row has to be converted, and that fails as an error in the result.
  // rebuild is called directly because rebuilt() expects success.
  EXPECT_EQ(valid.rebuild(ListViewRebuildMode::MakeZeroCopyToList, ctx).error().to_string(),
            "Other error: Cast failed");
}

TEST_F(ListViewRows, ModesAndTrimming) {
  // Flagged lists over elements [2, 7) of 10: MakeExact only trims.
  const ListViewArray flagged = ListViewArray::new_unchecked(iota(10), values<uint8_t>({2, 4}), values<uint8_t>({2, 3}),
                                                             rows({true, false}), true);
  // The rows cover 2..4 and 4..7. They are already back to back, so it is enough to slice the
  // elements to 2..7 and lower both offsets by 2.
  const ListViewArray exact = rebuilt(flagged, ListViewRebuildMode::MakeExact);
  EXPECT_TRUE(exact.is_zero_copy_to_list());
  // Row 1 is null, yet its elements 4, 5 and 6 stay. Trimming moves offsets and does not empty
  // null rows, unlike the rewrite for unflagged arrays.
  EXPECT_EQ(ints<int32_t>(exact.elements()), (std::vector<int64_t>{2, 3, 4, 5, 6}));
  // Lowered offsets can only get smaller, so the u8 type is kept where a rewrite would widen it.
  EXPECT_EQ(exact.offsets().dtype().as_ptype(), PType::U8);
  EXPECT_EQ(ints<uint8_t>(exact.offsets()), (std::vector<int64_t>{0, 2}));
  EXPECT_TRUE(exact.sizes().ptr_eq(flagged.sizes()));
  EXPECT_TRUE(exact.validity().array().ptr_eq(flagged.validity().array()));
  // Unflagged, unordered, overlapping: trimming keeps them so and the flag clear.
  const ListViewArray loose =
      *ListViewArray::try_new(iota(10), values<int64_t>({6, 3, 4}), values<int64_t>({2, 3, 1}), Validity::non_nullable(), test::LibraryCtx());
  // The windows 6..8, 3..6 and 4..5 span 3..8. Lowering each offset by 3 turns 6, 3, 4 into 3, 0,
  // 1, with row order and overlap unchanged.
  const ListViewArray trimmed = rebuilt(loose, ListViewRebuildMode::TrimElements);
  EXPECT_FALSE(trimmed.is_zero_copy_to_list());
  EXPECT_EQ(ints<int64_t>(trimmed.offsets()), (std::vector<int64_t>{3, 0, 1}));
  EXPECT_EQ(row_texts(trimmed.array()), row_texts(loose.array()));
  // MakeExact on an unflagged array rewrites it.
  EXPECT_EQ(ints<int32_t>(rebuilt(loose, ListViewRebuildMode::MakeExact).elements()),
            (std::vector<int64_t>{6, 7, 3, 4, 5, 4}));
  // Trimming a range past the elements is the slice's error, not a stop.
  EXPECT_FALSE(loose.trim_elements(0, 11).ok());
  // Nothing is computed: the offsets are lowered lazily, by 0 too, over the
  // whole elements array itself.
  const ListViewArray whole = *loose.trim_elements(0, 10);
  // With a start of 0 and an end equal to the length, the elements come back as the same array,
  // with no slice wrapped around them.
  EXPECT_TRUE(whole.elements().ptr_eq(loose.elements()));
  EXPECT_FALSE(whole.offsets().is<Primitive>());
  EXPECT_EQ(row_texts(whole.array()), row_texts(loose.array()));
  // A start past some row's offset fails when that offset is computed.
  const ListViewArray unsigned_loose = ListViewArray::new_unchecked(iota(10), values<uint32_t>({6, 3, 4}),
                                                                    values<uint32_t>({2, 3, 1}), Validity::non_nullable());
  // Start 4 lies above row 1's offset 3, and 3 - 4 has no u32 result. The call still succeeds
  // because the subtraction is only recorded; to_primitive below is where it runs and fails.
  const TarnelResult<ListViewArray> past_a_row = unsigned_loose.trim_elements(4, 8);
  ASSERT_TRUE(past_a_row.ok());
  EXPECT_EQ(to_primitive(past_a_row->offsets(), ctx).error().to_string(),
            "Invalid argument error: integer overflow in checked sub");
  // The lowered offsets keep their type: a start no u8 holds is a broken caller.
  const ListViewArray wide = ListViewArray::new_unchecked(iota(300), values<uint8_t>({0}), values<uint8_t>({0}),
                                                          Validity::non_nullable());
  // The start must be expressed in the offsets' own type, and 256 is one more than a u8 can hold.
  // This stops at the call, before any offset is computed.
  EXPECT_STOPS((void)wide.trim_elements(256, 300),
               "Assertion failed error: unable to convert the min offset `start` into a `usize`");
  // An array without lists is flagged whatever the mode.
  const ListViewArray no_rows =
      *ListViewArray::try_new(iota(3), values<uint8_t>({}), values<uint8_t>({}), Validity::non_nullable(), test::LibraryCtx());
  // With no rows the result is settled before the mode matters, so even the unimplemented mode
  // returns normally.
  EXPECT_TRUE(rebuilt(no_rows, ListViewRebuildMode::Unimplemented).is_zero_copy_to_list());
  // Here the array has rows. Its flag does not shortcut the unimplemented mode, although it does
  // return the array unchanged under MakeZeroCopyToList.
  EXPECT_STOPS((void)flagged.rebuild(ListViewRebuildMode::Unimplemented, ctx), "not implemented: Does P=NP?");
}

}  // namespace
}  // namespace tarnel
