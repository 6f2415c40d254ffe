// Take of fixed-size list arrays through the registered kernel: rows against
// hand-built lists, null indices and null rows, size 0, and bad indices.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "../filter/take_filter_kernel_util.hpp"

namespace tarnel {
namespace {

using test::ints_of;
using test::rows_of;

ArrayRef pairs(std::vector<std::optional<int32_t>> elements, Validity validity) {
  const uint64_t len = elements.size() / 2;
  return FixedSizeListArray::new_(ints_of<int32_t>(elements), 2, std::move(validity), len);
}

TarnelResult<std::optional<ArrayRef>> through_kernel(const ArrayRef& values, const ArrayRef& codes) {
  return test::run_parent_kernels(*DictArray::try_new(codes, values), 1);
}

TEST(FixedSizeListTake, SelectsWholeLists) {
  const ArrayRef plain = pairs({10, 11, 20, 21, 30, 31}, Validity::non_nullable());
  const ArrayRef middle_null = pairs({10, 11, 20, 21, 30, 31}, test::validity_of({true, false, true}));
  struct Case {
    const char* name;
    ArrayRef values;
    ArrayRef codes;
    ArrayRef expected;
  };
  const Case cases[] = {
      {"repeats", plain, ints_of<uint8_t>({2, 0, 2}), pairs({30, 31, 10, 11, 30, 31}, Validity::non_nullable())},
      {"signed", plain, ints_of<int32_t>({1, 0}), pairs({20, 21, 10, 11}, Validity::non_nullable())},
      {"null code", plain, ints_of<uint16_t>({1, std::nullopt, 0}),
       pairs({20, 21, 0, 0, 10, 11}, test::validity_of({true, false, true}))},
      {"null row", middle_null, ints_of<uint64_t>({1, 2}), pairs({0, 0, 30, 31}, test::validity_of({false, true}))},
  };
  for (const Case& c : cases) {
    TarnelResult<std::optional<ArrayRef>> out = through_kernel(c.values, c.codes);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().to_string();
    ASSERT_TRUE(out->has_value()) << c.name;
    EXPECT_EQ((**out).dtype(), DictArray::dtype_for(c.codes.dtype(), c.values.dtype())) << c.name;
    EXPECT_EQ(rows_of(**out), rows_of(c.expected)) << c.name;
  }
}

TEST(FixedSizeListTake, SizeZeroKeepsOnlyTheValidity) {
  const ArrayRef values = FixedSizeListArray::new_(ints_of<int32_t>({}), 0, test::validity_of({true, false, true}), 3);
  TarnelResult<std::optional<ArrayRef>> out = through_kernel(values, ints_of<uint8_t>({1, 2, 1, 0}));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  const ArrayRef taken = test::canonical(**out);
  ASSERT_EQ(taken.len(), 4u);
  ExecutionCtx ctx(array_library_session());
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(*taken.is_valid(i, ctx), i == 1 || i == 3) << i;
}

TEST(FixedSizeListTake, IndicesOutsideTheArrayAreErrors) {
  const ArrayRef values = pairs({10, 11, 20, 21}, Validity::non_nullable());
  for (const ArrayRef& codes : {ints_of<uint8_t>({0, 2}), ints_of<int8_t>({-1})}) {
    TarnelResult<std::optional<ArrayRef>> out = through_kernel(values, codes);
    EXPECT_FALSE(out.ok());
  }
}

}  // namespace
}  // namespace tarnel
