// Binary search: both forms agree; duplicates give the leftmost position.
#include <gtest/gtest.h>

#include "../../../scalar_fn/fns/zip/value_columns.hpp"
#include "tarnel/array/arrays/primitive/primitive_search_sorted.hpp"

namespace tarnel {
namespace {

// A hit carries the index of the match; a miss carries the position where the target would be
// inserted to keep the order.
SearchResult F(uint64_t i) { return SearchResult::found_at(i); }
SearchResult NF(uint64_t i) { return SearchResult::not_found(i); }

TEST(SearchSorted, DirectAndScalarAccessFormsAgree) {
  // The target is wider than the values, so a case can search for a number the element type cannot
  // hold, such as 300.
  struct Case {
    std::vector<uint8_t> values;
    uint64_t target;
    SearchResult expected;
  };
  // In 1, 2, 2, 2, 3 the target 2 must give index 1, the first of its run, and 4 gives 5, the
  // length. For 6 in the last case, 1, 3 and 5 are smaller, so the position is 3.
  const Case cases[] = {
      {{}, 1, NF(0)},           {{5}, 5, F(0)},           {{5}, 3, NF(0)},          {{5}, 7, NF(1)},
      {{1, 2, 2, 2, 3}, 2, F(1)}, {{1, 2, 2, 2, 3}, 4, NF(5)}, {{1, 2, 2, 2, 3}, 0, NF(0)}, {{1, 3, 5, 7}, 300, NF(4)},
      {{2, 2, 2, 2, 2, 2, 2}, 2, F(0)}, {{1, 3, 5, 7, 9, 11}, 6, NF(3)},
  };
  ExecutionCtx ctx(array_library_session());
  for (const Case& c : cases) {
    EXPECT_EQ(search_sorted<uint8_t>(c.values, c.target), c.expected) << c.target;
    const ArrayRef array =
        PrimitiveArray::from_values<uint8_t>(std::span<const uint8_t>(c.values), Validity::non_nullable()).into_array();
    EXPECT_EQ(search_sorted(array, c.target, ctx).value(), c.expected) << c.target;
    // A constant-free lazy view of the same values goes through scalar_at.
    if (!c.values.empty()) {
      // Taking the indices 0 to size - 1 in order keeps the values unchanged, so the same expected
      // result applies.
      const ArrayRef lazy = array.take(test::column<uint32_t>([&] {
                                 std::vector<std::optional<uint32_t>> idx;
                                 for (uint32_t i = 0; i < c.values.size(); ++i) idx.push_back(i);
                                 return idx;
                               }()))
                                .value();
      EXPECT_EQ(search_sorted(lazy, c.target, ctx).value(), c.expected) << c.target;
    }
  }
}

// With the null read as 0 the rows are 0, 4, 8, still sorted, so searching for 0 reports a hit on
// the null row instead of a miss.
TEST(SearchSorted, NullValuesCountAsZeroInTheScalarForm) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef holes = test::column<uint32_t>({std::nullopt, 4, 8});
  const ArrayRef lazy = holes.take(test::column<uint32_t>({0, 1, 2})).value();
  EXPECT_EQ(search_sorted(lazy, 0, ctx).value(), F(0));
  EXPECT_EQ(search_sorted(lazy, 8, ctx).value(), F(2));
}

}  // namespace
}  // namespace tarnel
