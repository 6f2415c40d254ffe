// Take, filter and slice of chunked arrays through the lazy selections: the
// results row by row, the shapes the chunk walk produces, and bad indices.
#include <gtest/gtest.h>

#include <random>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "chunked_fixtures.hpp"

namespace tarnel {
namespace {

using test::rows;

// Values count up across the chunks, so row v holds v: lengths {3, 0, 2} give 0 1 2, nothing, then
// 3 4. The tests below rely on this to write the expected rows straight from the selected
// positions.
ChunkedArray counting_chunks(const std::vector<int>& lengths) { return test::chunked_of_lengths(lengths); }

ArrayRef execute(ArrayRef a) {
  ExecutionCtx ctx(array_library_session());
  return tarnel_expect(execute_until_canonical(std::move(a), ctx), "execute");
}

// The chunk lengths of a chunked result, or {-1} when it is not chunked.
std::vector<int> chunk_lengths(const ArrayRef& a) {
  // -1 cannot be a length, so {-1} stays distinct from the empty list that a chunked array with no
  // chunks gives.
  std::optional<ChunkedArray> chunked = ChunkedArray::from_array(a);
  if (!chunked) return {-1};
  std::vector<int> out;
  for (size_t i = 0; i < chunked->nchunks(); ++i) out.push_back(static_cast<int>(chunked->chunk(i).len()));
  return out;
}

// One flag per index, where false marks a null. The flags themselves are a non-nullable bool
// array.
Validity validity_of(std::initializer_list<bool> valid) {
  return Validity::from_array(BoolArray::from_bools(valid, Validity::non_nullable()).into_array());
}

TEST(ChunkedSelect, TakeRestoresOrderRepeatsAndNulls) {
  // The chunks start at rows 0, 3 and 3, so index 4 is row 1 of the third chunk. The indices go 4,
  // 0, 4, 2, neither sorted nor unique, and the result must follow them rather than the order of
  // the chunks.
  const ChunkedArray array = counting_chunks({3, 0, 2});
  const ArrayRef indices = PrimitiveArray::from_values<int64_t>({4, 0, 4, 2}, Validity::non_nullable()).array();
  EXPECT_EQ(rows(execute(*array.array().take(indices))), (std::vector<std::string>{"4i32", "0i32", "4i32", "2i32"}));

  // The middle index is null but stores 0, which is a real row. It must give null and not row 0,
  // and the result becomes nullable because of the indices.
  const ArrayRef with_null = PrimitiveArray::from_values<uint8_t>({1, 0, 3}, validity_of({true, false, true})).array();
  const ArrayRef taken = execute(*array.array().take(with_null));
  EXPECT_TRUE(taken.dtype().is_nullable());
  EXPECT_EQ(rows(taken), (std::vector<std::string>{"1i32", "null", "3i32"}));
}

TEST(ChunkedSelect, TakeOfAllNullOrNoIndices) {
  const ChunkedArray array = counting_chunks({3, 2});
  // 7 and 9 lie past the five rows, yet both are null. The number under a null index must not be
  // checked against the bounds, or this take would fail.
  const ArrayRef all_null = PrimitiveArray::from_values<uint32_t>({7, 9}, validity_of({false, false})).array();
  EXPECT_EQ(rows(execute(*array.array().take(all_null))), (std::vector<std::string>{"null", "null"}));
  const ArrayRef none = PrimitiveArray::from_values<uint32_t>({}, Validity::non_nullable()).array();
  EXPECT_EQ(execute(*array.array().take(none)).len(), 0u);
}

// Each case must fail, but the error kind is checked only where `past_end` is set. The negative
// index has to be refused with whatever error.
TEST(ChunkedSelect, TakePastTheEndIsOutOfBounds) {
  struct Case {
    const char* name;
    ArrayRef indices;
    bool past_end;
  };
  // Index 5 is the first one past the 3 + 2 rows, next to index 0, which is valid: one bad index
  // fails the whole take.
  const Case cases[] = {
      {"at the end", PrimitiveArray::from_values<uint32_t>({0, 5}, Validity::non_nullable()).array(), true},
      {"far past the end", PrimitiveArray::from_values<int32_t>({1 << 30}, Validity::non_nullable()).array(), true},
      {"negative", PrimitiveArray::from_values<int8_t>({0, -1}, Validity::non_nullable()).array(), false},
  };
  const ChunkedArray array = counting_chunks({3, 2});
  for (const Case& c : cases) {
    ExecutionCtx ctx(array_library_session());
    // The take is dereferenced without a check because building it is expected to succeed; the bad
    // index comes to light when the selection is executed.
    TarnelResult<ArrayRef> out = execute_until_canonical(*array.array().take(c.indices), ctx);
    ASSERT_FALSE(out.ok()) << c.name;
    if (c.past_end) {
      EXPECT_EQ(out.error().kind(), ErrorKind::OutOfBounds) << out.error().to_string();
    }
  }
}

// `pieces` holds the chunk lengths expected in the result, and `selected` doubles as the expected
// values because row v holds v.
TEST(ChunkedSelect, FilterByRunsAndByPositions) {
  struct Case {
    const char* name;
    std::vector<int> lengths;
    std::vector<uint64_t> selected;
    std::vector<int> pieces;
  };
  // In the first case the 12 rows give up 1 to 3, 4 to 7 and 8 to 10, hence pieces of 3, 4 and 3.
  // In the last, row 4 is row 2 of the third chunk, and the empty chunk between leaves no piece
  // behind.
  const Case cases[] = {
      // Dense: one run [1, 11) over 4+4+4 rows; the middle chunk passes whole.
      {"run through three chunks", {4, 4, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {3, 4, 3}},
      // Sparse: rows 5 and 6 both in the second chunk.
      {"positions in one chunk", {4, 4}, {5, 6}, {2}},
      {"positions across chunks", {2, 0, 3}, {0, 4}, {1, 1}},
  };
  for (const Case& c : cases) {
    const ChunkedArray array = counting_chunks(c.lengths);
    const Mask mask = Mask::from_indices(array.len(), c.selected);
    ExecutionCtx ctx(array_library_session());
    // The filter of ChunkedArray itself is called here, so that the shape of its result can be
    // inspected before anything is executed.
    const ArrayRef filtered = tarnel_expect(array.filter(mask), "filter");
    EXPECT_EQ(chunk_lengths(filtered), c.pieces) << c.name;
    std::vector<std::string> expected;
    for (uint64_t v : c.selected) expected.push_back(std::to_string(v) + "i32");
    EXPECT_EQ(rows(execute(filtered)), expected) << c.name;
    // The same mask through the general array handle must give the same rows, whatever shape it
    // has on the way.
    EXPECT_EQ(rows(execute(*array.array().filter(mask))), expected) << c.name;
  }
}

TEST(ChunkedSelect, SliceTouchesOnlyOverlappingChunks) {
  struct Case {
    std::vector<int> lengths;
    uint64_t start, stop;
    std::vector<int> pieces;  // {-1}: a slice of one chunk, not a chunked array
  };
  // A stop on a chunk boundary still gives a chunked array: 2..3 of {3, 2} is one piece of 1,
  // while 1..2 ends inside the first chunk and is a plain slice of it. An empty chunk inside the
  // range is kept as a piece of 0, unlike in a filter.
  const Case cases[] = {
      {{3, 2}, 1, 2, {-1}},     {{3, 2}, 2, 3, {1}},       {{3, 2}, 1, 3, {2}},
      {{3, 2}, 2, 4, {1, 1}},   {{2, 0, 3}, 0, 4, {2, 0, 2}},
  };
  for (const Case& c : cases) {
    const ChunkedArray array = counting_chunks(c.lengths);
    const ArrayRef sliced = tarnel_expect(array.slice(c.start, c.stop), "slice");
    EXPECT_EQ(chunk_lengths(sliced), c.pieces) << c.start << ".." << c.stop;
    std::vector<std::string> expected;
    for (uint64_t v = c.start; v < c.stop; ++v) expected.push_back(std::to_string(v) + "i32");
    EXPECT_EQ(rows(execute(*array.array().slice(c.start, c.stop))), expected) << c.start << ".." << c.stop;
  }
}

// Random selections agree with the same selections of the flat column.
TEST(ChunkedSelect, AgreesWithFlatColumnOnRandomSelections) {
  // The fixed seed makes the twenty rounds the same on each run.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<int> lengths;
    // One to five chunks of 0 to 39 rows, so empty chunks can turn up at the front, in the middle
    // or at the end.
    for (int c = 0, n = 1 + static_cast<int>(rng() % 5); c < n; ++c) lengths.push_back(static_cast<int>(rng() % 40));
    const ChunkedArray array = counting_chunks(lengths);
    // All chunks may be empty, and the `rng() % array.len()` below would then divide by zero.
    if (array.len() == 0) continue;
    std::vector<uint64_t> picks;
    // The density runs from 0.00 to 0.99. At 0.25 a row is kept when its draw out of 1000 is below
    // 250; at 0 no row is kept, which tries the empty filter.
    const double density = (rng() % 100) / 100.0;
    for (uint64_t i = 0; i < array.len(); ++i)
      if ((rng() % 1000) < density * 1000) picks.push_back(i);
    std::vector<std::string> expected;
    for (uint64_t v : picks) expected.push_back(std::to_string(v) + "i32");
    EXPECT_EQ(rows(execute(*array.array().filter(Mask::from_indices(array.len(), picks)))), expected);

    std::vector<int64_t> take_idx;
    std::vector<std::string> taken_expected;
    // Unlike the picks of the filter, these 30 positions come in random order and may repeat.
    for (int i = 0; i < 30; ++i) {
      const int64_t v = static_cast<int64_t>(rng() % array.len());
      take_idx.push_back(v);
      taken_expected.push_back(std::to_string(v) + "i32");
    }
    const ArrayRef indices = PrimitiveArray::from_values<int64_t>(take_idx, Validity::non_nullable()).array();
    EXPECT_EQ(rows(execute(*array.array().take(indices))), taken_expected);
  }
}

}  // namespace
}  // namespace tarnel
