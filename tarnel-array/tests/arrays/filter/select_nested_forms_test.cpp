// Filters and takes of the canonical forms whose rows are not single buffer entries:
// decimals of every storage width, list views and fixed-size lists (rows of
// several elements), each against the rows picked one by one.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Filters and takes rows of decimals, list views and fixed-size lists, and compares the displayed
// rows of each result with source rows picked one at a time. Both expect helpers build the
// selection, execute it to canonical form in a fresh context, and then read source and result
// through the same row printer. The tests only supply arrays and row numbers, which must lie
// inside the array because the expected rows are looked up without a check.
ArrayRef ints(std::vector<int32_t> values) {
  return PrimitiveArray::from_values<int32_t>(values, Validity::non_nullable()).array();
}

// Comparing display strings lets one helper serve decimals and lists alike, with a null row
// showing as "null".
std::vector<std::string> rows(const ArrayRef& a) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < a.len(); ++i) out.push_back(a.scalar_at(i, test::LibraryCtx())->to_string());
  return out;
}

void expect_take_matches_rows(const ArrayRef& array, const ArrayRef& indices, const char* name) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef taken = tarnel_expect(execute_until_canonical(*array.take(indices), ctx), "take");
  std::vector<std::string> expected;
  const std::vector<std::string> all = rows(array);
  for (uint64_t i = 0; i < indices.len(); ++i) {
    const Scalar index = *indices.scalar_at(i, test::LibraryCtx());
    // The null test comes first so that the integer stored under a null index is never used: for
    // {2, 0} with the second null, the expected rows are row 2 and "null", not row 0.
    expected.push_back(index.is_null() ? "null" : all[*index.as_primitive().as_usize()]);
  }
  EXPECT_EQ(rows(taken), expected) << name;
}

// A mask keeps rows in array order and each at most once, so `picks` must be ascending and free of
// duplicates for the expected rows to line up.
void expect_filter_matches_rows(const ArrayRef& array, const std::vector<uint64_t>& picks, const char* name) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef filtered =
      tarnel_expect(execute_until_canonical(*array.filter(Mask::from_indices(array.len(), picks)), ctx), "filter");
  std::vector<std::string> expected;
  const std::vector<std::string> all = rows(array);
  for (uint64_t p : picks) expected.push_back(all[p]);
  EXPECT_EQ(rows(filtered), expected) << name;
}

TEST(SelectNestedForms, FilterAndTakeAgreeWithRowByRowSelection) {
  const DecimalDType d(9, 2);
  // The rows are [1, 2], [3], [2, 3, 4] and []: the third overlaps the first two, the last is
  // empty, and element 5 belongs to no row.
  const ArrayRef lists = ListViewArray::new_unchecked(ints({1, 2, 3, 4, 5}), ints({0, 2, 1, 4}), ints({2, 1, 3, 0}),
                                                      Validity::non_nullable())
                             .into_array();
  struct Case {
    const char* name;
    ArrayRef array;
  };
  // Every case has four rows, so the same picks fit them all; the fixed-size list gets there with
  // 8 elements in lists of 2.
  const Case cases[] = {
      {"decimal i32", DecimalArray::new_unchecked_i32(Buffer<int32_t>::copy_from({1, -2, 3, 4}), d,
                                                      Validity::non_nullable())},
      {"decimal i128", DecimalArray::new_unchecked_i128(
                           Buffer<__int128>::copy_from({5, 6, -7, 8}), d, Validity::non_nullable())},
      {"list view", lists},
      {"fixed-size list", FixedSizeListArray::new_unchecked(ints({0, 1, 2, 3, 4, 5, 6, 7}), 2,
                                                            Validity::non_nullable(), 4)},
  };
  for (const Case& c : cases) {
    expect_filter_matches_rows(c.array, {1, 3}, c.name);
    expect_filter_matches_rows(c.array, {0, 1, 2}, c.name);
    // Repeated and descending indices are something a filter cannot express, so only take is given
    // them.
    expect_take_matches_rows(c.array, PrimitiveArray::from_values<uint8_t>({3, 0, 3}, Validity::non_nullable()).array(),
                             c.name);
    const Validity second_null =
        Validity::from_array(BoolArray::from_bools({true, false}, Validity::non_nullable()).into_array());
    expect_take_matches_rows(c.array, PrimitiveArray::from_values<int64_t>({2, 0}, second_null).array(), c.name);
  }
}

// Below a density of 0.05 the kept lists are listed one by one, neighbours
// included; at any density the same elements come out.
TEST(SelectNestedForms, FixedSizeListsKeepTheirElementsAtAnyDensity) {
  std::vector<int32_t> elements(300);
  for (int32_t i = 0; i < 300; ++i) elements[i] = i;
  // List k holds 3k, 3k+1 and 3k+2, so a list copied from the wrong place shows up in its values.
  const ArrayRef lists = FixedSizeListArray::new_unchecked(ints(elements), 3, Validity::non_nullable(), 100);
  // 3 of 100 lists is a density of 0.03, below the limit, and lists 1 and 2 touch.
  expect_filter_matches_rows(lists, {1, 2, 50}, "sparse, neighbouring lists");
  // 8 of 100 is 0.08, above the limit; the runs are 1 to 5, 50 alone, and 98 to 99, which reaches
  // the end of the elements.
  expect_filter_matches_rows(lists, {1, 2, 3, 4, 5, 50, 98, 99}, "dense enough for runs");
}

}  // namespace
}  // namespace tarnel
