// Selections of list views (and the offset-based list's mask) as rewrites of
// their lazy parents: the elements stay the very same array, only the rows'
// offsets, sizes and validity change; masked decimals fold their mask.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// The default suits offsets and sizes, which must be non-nullable; the take test passes a validity
// to build nullable indices.
template <class T>
ArrayRef values(std::vector<T> v, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values<T>(std::span<const T>(v), std::move(validity)).into_array();
}

ArrayRef bools(std::initializer_list<bool> bits) {
  return BoolArray::from_bools(bits, Validity::non_nullable()).into_array();
}

std::vector<std::string> rows(const ArrayRef& array) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < array.len(); ++i) out.push_back(array.scalar_at(i, test::LibraryCtx())->to_string());
  return out;
}

// The shared array reads [1, 2], [3], null, [6] through the windows 0..2, 2..3, 3..5 and 5..6. The
// null row still has a window of two elements, so tests can tell a null row from an emptied one.
class ListViewSelect : public ::testing::Test {
 protected:
  // Four rows over six elements, back to back, the third row null.
  const ListViewArray lists = ListViewArray::new_unchecked(values<int32_t>({1, 2, 3, 4, 5, 6}), values<uint8_t>({0, 2, 3, 5}),
                                                           values<uint8_t>({2, 1, 2, 1}),
                                                           Validity::from_array(bools({true, true, false, true})), true);
  // Checks that the selection was rewritten into a list view and not left as a lazy parent. EXPECT
  // does not end the test, so `lists` is returned in place of an empty optional and the remaining
  // checks can run.
  ListViewArray reduced(TarnelResult<ArrayRef> lazy) {
    EXPECT_TRUE(lazy.ok()) << lazy.error().to_string();
    std::optional<ListViewArray> view = ListViewArray::from_array(*lazy);
    EXPECT_TRUE(view.has_value()) << "not rewritten into a list view";
    return view ? *view : lists;
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(ListViewSelect, FilterKeepsTheElementsAndClearsTheFlag) {
  const ListViewArray kept = reduced(lists.array().filter(Mask::from_indices(4, {1, 2})));
  EXPECT_TRUE(kept.elements().ptr_eq(lists.elements()));
  // Dropping rows can leave gaps: keeping rows 0 and 3, say, would leave elements 2..5 between
  // their windows. The flag is cleared because the rows may no longer be back to back.
  EXPECT_FALSE(kept.is_zero_copy_to_list());
  EXPECT_EQ(rows(kept.array()), (std::vector<std::string>{"[3i32]", "null"}));
}

TEST_F(ListViewSelect, MaskKeepsWindowsAndFlag) {
  // A false bit makes row 1 null. Row 2 has a true bit but was already null and stays so: the mask
  // is combined with the validity and does not replace it.
  const ListViewArray masked = reduced(mask_array(lists.array(), bools({true, false, true, true})));
  EXPECT_TRUE(masked.elements().ptr_eq(lists.elements()));
  EXPECT_TRUE(masked.offsets().ptr_eq(lists.offsets()));
  EXPECT_TRUE(masked.is_zero_copy_to_list());
  // Row 1 is now null but keeps its stored size of 1. Emptying it would break the run of
  // back-to-back windows that the flag stands for.
  EXPECT_EQ(masked.size_at(1, ctx).value(), 1u);
  EXPECT_EQ(rows(masked.array()), (std::vector<std::string>{"[1i32, 2i32]", "null", "null", "[6i32]"}));
  // A mask in another encoding than a boolean array is left to the function.
  const std::vector<ArrayRef> args = {lists.array(), ConstantArray::new_bool(true, 4)};
  // The constant is true for all four rows, but the rewrite needs a boolean array. It declines
  // with an ok result holding no array, which is not an error.
  EXPECT_FALSE(lists.array().reduce_parent(*ScalarFnArray::try_new_with_len(make_scalar_fn<MaskFn>(), args, 4), 0)
                   ->has_value());
}

TEST_F(ListViewSelect, TakeGivesNullIndicesAnEmptyWindow) {
  // Index 7 is beyond the four rows, but its position is null, so it must not be used for a lookup
  // or rejected as out of range.
  const ArrayRef indices = values<uint32_t>({2, 7, 0}, Validity::from_array(bools({true, false, true})));
  const ListViewArray taken = reduced(lists.array().take(indices));
  EXPECT_TRUE(taken.elements().ptr_eq(lists.elements()));
  // Indices may repeat or reorder rows. Here the offsets become 3, 0, 0, which are no longer in
  // order.
  EXPECT_FALSE(taken.is_zero_copy_to_list());
  EXPECT_EQ(taken.offset_at(1, ctx).value(), 0u);
  EXPECT_EQ(taken.size_at(1, ctx).value(), 0u);
  // The indices are nullable, but list-view offsets may not be, so an index's null goes into the
  // result's validity and the offsets stay plain u8.
  EXPECT_EQ(taken.offsets().dtype(), DType::primitive(PType::U8, Nullability::NonNullable));
  // The first null comes from the list, whose row 2 is null; the second comes from the null index.
  EXPECT_EQ(rows(taken.array()), (std::vector<std::string>{"null", "null", "[1i32, 2i32]"}));
  // Taking no rows still gives a list view, of length zero.
  EXPECT_EQ(reduced(lists.array().take(values<uint32_t>({}))).len(), 0u);
}

TEST_F(ListViewSelect, SliceKeepsTheElementsAndFlag) {
  const ListViewArray cut = reduced(lists.array().slice(1, 3));
  EXPECT_TRUE(cut.elements().ptr_eq(lists.elements()));
  // Neighbouring rows stay back to back, so a slice can keep the flag that a filter must clear.
  // The first remaining window starts at 2, so the flag does not require offsets to begin at 0.
  EXPECT_TRUE(cut.is_zero_copy_to_list());
  EXPECT_EQ(rows(cut.array()), (std::vector<std::string>{"[3i32]", "null"}));
}

TEST(ListArrayMask, TheMaskBecomesTheValidity) {
  const ListArray plain = *ListArray::try_new(values<int32_t>({1, 2, 3}), values<int32_t>({0, 1, 2, 3}),
                                              Validity::non_nullable(), test::LibraryCtx());
  const ArrayRef mask = bools({true, false, true});
  TarnelResult<ArrayRef> masked = mask_array(plain.array(), mask);
  ASSERT_TRUE(masked.ok());
  // The result is still an offset-based list, sharing the offsets of the input; masking does not
  // turn it into a list view.
  ASSERT_TRUE(masked->is<List>());
  EXPECT_TRUE(masked->dtype().is_nullable());
  // All rows were valid before, so combining with the mask gives the mask. The very same array is
  // used, with no copy.
  EXPECT_TRUE(ListArray::from_array(*masked)->validity().array().ptr_eq(mask));
  EXPECT_TRUE(ListArray::from_array(*masked)->offsets().ptr_eq(plain.offsets()));
  const ListArray none = *ListArray::try_new(values<int32_t>({1}), values<int32_t>({0, 1}), Validity::all_invalid(), test::LibraryCtx());
  // A true bit cannot make a null row valid again, so the kind stays AllInvalid and no bits need
  // storing.
  EXPECT_EQ(none.mask(bools({true}))->validity().kind(), Validity::Kind::AllInvalid);
}

TEST(MaskedDecimal, TheMaskFoldsIntoTheValidity) {
  const ArrayRef decimals = DecimalArray::new_i32(Buffer<int32_t>::copy_from({10, 20, 30}), DecimalDType(5, 1),
                                                  Validity::non_nullable());
  const ArrayRef keep = bools({true, false, true});
  ExecutionCtx ctx(array_library_session());
  const ArrayRef masked = *MaskedArray::try_new(decimals, Validity::from_array(keep), ctx);
  // Asks the decimal array, as child 0 of the masked parent, to absorb that parent. The result is
  // a plain decimal array with the mask as its validity.
  TarnelResult<std::optional<ArrayRef>> folded = decimals.reduce_parent(masked, 0);
  ASSERT_TRUE(folded.ok() && folded->has_value());
  EXPECT_TRUE((*folded)->is<Decimal>());
  // AND with a non-nullable child's validity is the mask itself; the values are shared.
  EXPECT_TRUE(DecimalArray::validity(**folded)->array().ptr_eq(keep));
  // The text shows the stored integer 10, not the 1.0 that a scale of 1 makes of it.
  EXPECT_EQ(rows(**folded), (std::vector<std::string>{"decimal32(10, precision=5, scale=1)", "null",
                                                      "decimal32(30, precision=5, scale=1)"}));
}

}  // namespace
}  // namespace tarnel
