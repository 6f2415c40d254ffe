// Rows of a sequence node read by parts: nothing is read, the rows equal the
// whole array's, a sequence under a list (its offsets) lets the list read
// only its rows' elements, and a node whose claimed length makes its values
// overflow fails as the whole read fails.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/list/list.hpp>
#include <tarnel/testing/row_fetch_checks.hpp>

#include "sequence_test_env.hpp"

namespace tarnel::sequence {
namespace {

using namespace sequence_testing;

TEST(SequenceRowFetch, RowsComputedFromTheBaseAndStep) {
  const struct {
    const char* name;
    ArrayRef array;
  } cases[] = {
      {"i64 rising", *SequenceArray::try_new_typed<int64_t>(-40, 3, Nullability::NonNullable, 100'000)},
      {"u8 nullable", *SequenceArray::try_new_typed<uint8_t>(1, 2, Nullability::Nullable, 100)},
      {"i32 falling to its minimum", *SequenceArray::try_new_typed<int32_t>(INT32_MIN + 999, -1, Nullability::NonNullable, 1000)},
      {"u64 constant", *SequenceArray::try_new_typed<uint64_t>(7, 0, Nullability::NonNullable, 50)},
  };
  for (const auto& c : cases) {
    const uint64_t len = c.array.len();
    for (const std::vector<uint64_t>& rows :
         {std::vector<uint64_t>{0}, std::vector<uint64_t>{len - 1}, test::scattered_rows(len, 20, len),
          std::vector<uint64_t>{}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows.size()) + " rows");
      const test::RowFetchResult got = test::fetch_rows(c.array, rows, session());
      test::expect_rows_of(c.array, got, rows, session());
      EXPECT_EQ(got.bytes_read, 0u);
      EXPECT_EQ(got.rounds, 0u);
    }
  }
}

// Lists of three elements each: their offsets are a sequence, and the rows'
// elements are all that is read.
TEST(SequenceRowFetch, ListOffsetsAsASequence) {
  constexpr uint64_t kLists = 30'000;
  std::vector<int64_t> elements(3 * kLists);
  for (uint64_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<int64_t>(i * i % 1'000'003);
  ExecutionCtx ctx(session());
  const ArrayRef offsets = *SequenceArray::try_new_typed<uint32_t>(0, 3, Nullability::NonNullable, kLists + 1);
  const ArrayRef lists =
      tarnel_expect(ListArray::try_new(test::prim(elements), offsets, Validity::non_nullable(), ctx), "builds")
          .into_array();
  const std::vector<uint64_t> rows = {0, 1, 15'000, kLists - 1};
  const test::RowFetchResult got = test::fetch_rows(lists, rows, session());
  test::expect_rows_of(lists, got, rows, session());
  EXPECT_EQ(got.bytes_read, 4 * 3 * 8u) << "the three elements of each row, and nothing else";
}

// A node read as longer than it is: its last value overflows the type, which
// the whole read refuses and so does the fetch.
TEST(SequenceRowFetch, ClaimedLengthsThatOverflowFailAsTheWholeRead) {
  const struct {
    const char* name;
    ArrayRef array;
    uint64_t claimed;
  } cases[] = {
      {"i8 past its maximum", *SequenceArray::try_new_typed<int8_t>(100, 1, Nullability::NonNullable, 20), 29},
      {"u64 in steps past its maximum", *SequenceArray::try_new_typed<uint64_t>(0, uint64_t{1} << 40, Nullability::NonNullable, 4),
       uint64_t{1} << 24 | 1},
      {"i64 falling past its minimum", *SequenceArray::try_new_typed<int64_t>(INT64_MIN + 5, -1, Nullability::NonNullable, 6), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::SerializedParts parts = test::serialized_parts(c.array, session());
    const std::optional<std::string> error =
        test::expect_fails_as_the_whole_read(parts, c.array.dtype(), c.claimed, {0, c.claimed - 1}, session());
    EXPECT_TRUE(error.has_value());
  }
}

}  // namespace
}  // namespace tarnel::sequence
