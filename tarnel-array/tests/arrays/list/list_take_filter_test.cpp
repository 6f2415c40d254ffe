// Take and filter of offset-based list arrays through their registered
// kernels, against the same selection of the canonical (list-view) form; the
// offsets they rebuild, the element mask, and bad indices.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/list/list_take_filter.hpp"
#include "../filter/take_filter_kernel_util.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::ints_of;
using test::mask_of;
using test::rows_of;

// Selects rows from four layouts of the same list data and compares the result with the same
// selection on the canonical form. A take is expressed as a dictionary array with the list as its
// values, a filter as a filter array over the list, and both go through run_parent_kernels. Other
// tests call list_take, list_filter and list_element_mask directly to check offset types, offset
// values and the element mask. Some tests pick a layout from lists() by position, so the order of
// its entries matters.
struct Lists {
  const char* name;
  ArrayRef array;
};

// Rows [0, 1], [], [2, 3, 4], [5, 6, 7, 8] over elements 0..8 (or 1..9 and
// offsets from 1 for the sliced form).
std::vector<Lists> lists() {
  const ArrayRef elements = ints_of<int32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8});
  // The leading -1 lies before the first offset and belongs to no row, so it would show up in the
  // compared rows if a kernel ignored where the offsets start.
  const ArrayRef shifted = ints_of<int32_t>({-1, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  auto list = [](ArrayRef e, ArrayRef offsets, Validity validity) {
    return tarnel_expect(ListArray::try_new(std::move(e), std::move(offsets), std::move(validity), test::LibraryCtx()), "list").into_array();
  };
  // Each layout uses a different offset type. The null row, row 2, still spans elements 2 to 4, so
  // a kernel has to cope with a null row of non-zero length. Keep entry 1 as the layout with a
  // null row and entry 2 as the i64 one with offsets from 1, because later tests index them.
  return {
      {"non-nullable", list(elements, ints_of<uint8_t>({0, 2, 2, 5, 9}), Validity::non_nullable())},
      {"null row", list(elements, ints_of<int32_t>({0, 2, 2, 5, 9}), test::validity_of({true, true, false, true}))},
      {"offsets from 1", list(shifted, ints_of<int64_t>({1, 3, 3, 6, 10}), Validity::all_valid())},
      {"all null", list(elements, ints_of<uint16_t>({0, 2, 2, 5, 9}), Validity::all_invalid())},
  };
}

TEST(ListTake, MatchesTakeOfTheCanonicalForm) {
  struct Codes {
    const char* name;
    ArrayRef codes;
  };
  // On the layout with a null row, {2, null, 0} yields nulls from two sources: code 2 picks the
  // null row, and the second code is null itself.
  const Codes codes[] = {
      {"repeats out of order", ints_of<uint8_t>({3, 0, 3, 1})},
      {"null codes", ints_of<uint32_t>({2, std::nullopt, 0})},
      {"all null", ints_of<uint64_t>({std::nullopt, std::nullopt})},
      {"signed", ints_of<int32_t>({2, 0})},
      {"last row", ints_of<int16_t>({3})},
  };
  for (const Lists& l : lists()) {
    for (const Codes& c : codes) {
      SCOPED_TRACE(std::string(l.name) + " / " + c.name);
      // The result can fail and can also be empty, so both are asserted before the double
      // dereference below.
      TarnelResult<std::optional<ArrayRef>> out = test::run_parent_kernels(*DictArray::try_new(c.codes, l.array), 1);
      ASSERT_TRUE(out.ok()) << out.error().to_string();
      ASSERT_TRUE(out->has_value());
      EXPECT_EQ((**out).dtype(), DictArray::dtype_for(c.codes.dtype(), l.array.dtype()));
      EXPECT_EQ(rows_of(**out), rows_of(*test::canonical(l.array).take(c.codes)));
    }
  }
}

TEST(ListTake, OffsetsUseTheNarrowestTypeForElementsTimesIndices) {
  struct Case {
    uint64_t elements;
    uint64_t indices;
    PType offsets;
  };
  // The type must hold elements times indices: 255 x 1 still fits u8, 128 x 2 = 256 needs u16, and
  // 65536 x 1 is one past the u16 range.
  for (const Case c : {Case{255, 1, PType::U8}, Case{128, 2, PType::U16}, Case{300, 1, PType::U16},
                       Case{65536, 1, PType::U32}}) {
    const ArrayRef elements =
        PrimitiveArray::from_buffer(Buffer<int8_t>::zeroed(c.elements), Validity::non_nullable()).into_array();
    // The only row is empty, so the taken list has no elements at all. The offset type therefore
    // follows from the lengths, not from the elements actually taken.
    const ListArray list = *ListArray::try_new(elements, ints_of<uint32_t>({0, 0}), Validity::non_nullable(), test::LibraryCtx());
    // Zeroed indices all name row 0, the one row there is, so they stay in range for any count.
    const ArrayRef indices =
        PrimitiveArray::from_buffer(Buffer<uint8_t>::zeroed(c.indices), Validity::non_nullable()).into_array();
    ExecutionCtx ctx(array_library_session());
    const ListArray taken = *ListArray::from_array(*list_take(list, indices, ctx));
    EXPECT_EQ(taken.offsets().dtype().as_ptype(), c.offsets) << c.elements << " x " << c.indices;
  }
}

TEST(ListTake, IndicesOutsideTheListAreErrors) {
  const ArrayRef list = lists()[1].array;
  // The list has four rows, so 4 is the first index past the end. In the last set, the null code
  // does not excuse the 9 beside it.
  for (const ArrayRef& codes : {ints_of<uint8_t>({0, 4}), ints_of<int8_t>({-1}), ints_of<uint64_t>({std::nullopt, 9})}) {
    TarnelResult<std::optional<ArrayRef>> out = test::run_parent_kernels(*DictArray::try_new(codes, list), 1);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), ErrorKind::OutOfBounds) << out.error().to_string();
  }
}

TEST(ListFilter, MatchesFilterOfTheCanonicalForm) {
  // Each mask has one bit per row, and none keeps all rows or no rows.
  const std::vector<bool> masks[] = {
      {true, false, false, true},
      {false, true, true, false},  // an empty list and the next
      {false, true, false, false},  // only the empty list
      {true, true, false, true},
  };
  ExecutionCtx ctx(array_library_session());
  for (const Lists& l : lists()) {
    for (const std::vector<bool>& bits : masks) {
      SCOPED_TRACE(std::string(l.name) + " / " + std::to_string(bits[0]) + std::to_string(bits[1]) +
                   std::to_string(bits[2]) + std::to_string(bits[3]));
      const Mask mask = mask_of(bits);
      TarnelResult<std::optional<ArrayRef>> out = test::run_parent_kernels(*FilterArray::try_new(l.array, mask), 0);
      ASSERT_TRUE(out.ok()) << out.error().to_string();
      ASSERT_TRUE(out->has_value());
      EXPECT_EQ((**out).dtype(), l.array.dtype());
      // An all-null list's filter executes to a constant, which has no list form yet.
      const std::vector<std::string> expected = l.array.dtype().is_nullable() && *l.array.all_invalid(ctx)
                                                    ? std::vector<std::string>(mask.true_count(), "null")
                                                    : rows_of(*test::canonical(l.array).filter(mask));
      EXPECT_EQ(rows_of(**out), expected);
    }
  }
}

TEST(ListFilter, OffsetsRestartAtZeroInTheInputType) {
  const ListArray list = *ListArray::from_array(lists()[2].array);  // i64 offsets from 1
  ExecutionCtx ctx(array_library_session());
  // Rows 0 and 3 hold two and four elements, which gives offsets 0, 2, 6. The type stays i64
  // although far smaller ones would do, unlike in a take, which picks the type anew.
  const ListArray kept = *ListArray::from_array(**list_filter(list, mask_of({true, false, false, true}), ctx));
  const PrimitiveArray offsets = *to_primitive(kept.offsets(), ctx);
  ASSERT_EQ(offsets.ptype(), PType::I64);
  EXPECT_EQ(std::vector<int64_t>(offsets.as_slice<int64_t>().begin(), offsets.as_slice<int64_t>().end()),
            (std::vector<int64_t>{0, 2, 6}));
  EXPECT_EQ(kept.elements().len(), 6u);
}

// Offsets may span elements that a constant claims with no bytes behind
// them: a mask of more elements than memory holds is an error, never a stop.
TEST(ListFilter, ElementsBeyondMemoryAreErrors) {
  // Each of the two rows spans 2^47 elements. Even at one bit per element, a mask over all 2^48
  // would need 2^45 bytes.
  constexpr uint64_t kVast = uint64_t{1} << 48;
  const TarnelResult<ListArray> list =
      ListArray::try_new(ConstantArray::make(Scalar::from_i32(1), kVast), ints_of<uint64_t>({0, kVast / 2, kVast}),
                         Validity::non_nullable(), test::LibraryCtx());
  ASSERT_TRUE(list.ok()) << list.error().to_string();
  ExecutionCtx ctx(array_library_session());
  const TarnelResult<std::optional<ArrayRef>> kept = list_filter(*list, mask_of({false, true}), ctx);
  ASSERT_FALSE(kept.ok());
  EXPECT_NE(kept.error().to_string().find("memory allocation of"), std::string::npos) << kept.error().to_string();
}

TEST(ListFilter, ElementMaskIsTheSameByRunsOrByRows) {
  // 40 rows of one element each except row 1 (empty) and row 2 (three).
  std::vector<uint32_t> offsets{0, 1, 1};
  // The offsets run 0, 1, 1, 4, 5 and so on up to 41, so 40 rows cover 41 elements.
  for (uint32_t row = 2; row < 40; ++row) offsets.push_back(offsets.back() + (row == 2 ? 3 : 1));
  struct Case {
    const char* name;
    std::vector<uint64_t> rows;
  };
  const Case cases[] = {
      {"sparse", {2}},                   // density 1/40, below the run threshold: row walk
      {"dense", {0, 1, 2, 3, 10, 39}},  // run walk
      {"only empty lists", {1}},
  };
  for (const Case& c : cases) {
    const Mask rows = Mask::from_indices(40, c.rows);
    std::vector<bool> expected(offsets.back() - offsets.front(), false);
    for (uint64_t row : c.rows)
      for (uint32_t e = offsets[row]; e < offsets[row + 1]; ++e) expected[e] = true;
    // Dereferencing values() relies on every case selecting some rows but not all of them.
    const Mask elements = *list_element_mask<uint32_t>(offsets, *rows.values());
    ASSERT_EQ(elements.len(), expected.size()) << c.name;
    for (uint64_t e = 0; e < expected.size(); ++e) {
      // The element mask may carry no bit buffer when its bits are all equal. That can happen for
      // the case with only empty lists, where no element is set, and all_true() then answers for
      // every element.
      const bool set = elements.values() ? elements.values()->bit_buffer().value(e) : elements.all_true();
      EXPECT_EQ(set, expected[e]) << c.name << " element " << e;
    }
  }
}

}  // namespace
}  // namespace tarnel
