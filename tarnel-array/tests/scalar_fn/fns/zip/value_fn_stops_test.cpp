// Programming errors of the value functions stop with their fixed reports.
#include <gtest/gtest.h>

#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/case_when/case_when.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/testing/stops.hpp"
#include "value_columns.hpp"

namespace tarnel {
namespace {

// Every case asks for the first index that is not valid. For Pack and CaseWhen that index depends
// on the options: one field makes 1 the first bad index of Pack, and CaseWhenOptions{1, false}
// makes it 2.
TEST(ValueFnStops, ChildIndexPastTheArguments) {
  struct Case {
    ScalarFnRef function;
    size_t index;
    std::string report;
  };
  const Case cases[] = {
      {make_scalar_fn<BetweenFn>(), 3,
       "internal error: entered unreachable code: Invalid child index 3 for Between expression"},
      {make_scalar_fn<FillNullFn>(), 2,
       "internal error: entered unreachable code: Invalid child index 2 for FillNull expression"},
      {get_item_fn("a"), 1, "internal error: entered unreachable code: Invalid child index 1 for GetItem expression"},
      {make_scalar_fn<MaskFn>(), 2, "internal error: entered unreachable code: Invalid child index 2 for Mask expression"},
      {make_scalar_fn<PackFn>(PackOptions{FieldNames{"a"}, Nullability::NonNullable}), 1,
       "internal error: entered unreachable code: Invalid child index 1 for Pack expression with 1 fields"},
      {make_scalar_fn<CaseWhenFn>(CaseWhenOptions{1, false}), 2,
       "internal error: entered unreachable code: Invalid child index 2 for CaseWhen"},
  };
  // The options in each handle stay in use here: the Pack report names its field count, 1, beside
  // the index.
  for (const Case& c : cases) EXPECT_STOPS(c.function.child_name(c.index), c.report);
}

// EXPECT_EXIT runs the statement in a child process, so the exit with code 101 does not end the
// test program, and it matches the text as a pattern against stderr. The mask has the 2 rows of
// the first branch, which leaves the second branch, with 3 rows, as the only odd length.
TEST(ValueFnStops, ZipOfDifferentLengths) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef two = test::column<int32_t>({1, 2});
  const ArrayRef three = test::column<int32_t>({1, 2, 3});
  EXPECT_EXIT(zip_arrays(two, three, Mask::new_true(2), ctx), ::testing::ExitedWithCode(101),
              "zip requires arrays to have the same size");
}

}  // namespace
}  // namespace tarnel
