// Mask and zip of chunked arrays through their registered kernels, against
// the same function over the canonical form; the pieces the chunk walks make.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/chunked/chunked_zip.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "../filter/take_filter_kernel_util.hpp"

namespace tarnel {
namespace {

using test::rows_of;

// Chunks of the given lengths counting up from `base`; with `nullable`, every third row is null.
ArrayRef chunked(const std::vector<int>& lengths, int32_t base, bool nullable) {
  std::vector<ArrayRef> chunks;
  int32_t next = base;
  for (int n : lengths) {
    std::vector<std::optional<int32_t>> values;
    // Nullness follows the value, not the position in the chunk. From base 0, lengths {1, 4} give
    // [null] and [1, 2, null, 4]; from base 100, lengths {3, 2} give [100, 101, null] and [103,
    // 104].
    for (int i = 0; i < n; ++i, ++next) values.push_back(nullable && next % 3 == 0 ? std::nullopt : std::optional(next));
    // The flag is passed along so that a chunk with no null row, such as [103, 104], is still
    // built to match the nullable column type.
    chunks.push_back(test::ints_of<int32_t>(values, nullable));
  }
  return *ChunkedArray::try_new(std::move(chunks), DType::primitive(PType::I32, nullable ? Nullability::Nullable
                                                                                          : Nullability::NonNullable));
}

std::vector<int> chunk_lengths(const ArrayRef& array) {
  const std::optional<ChunkedArray> c = ChunkedArray::from_array(array);
  // No chunk has a negative length, so an answer that isn't chunked fails the comparison with any
  // expected lengths.
  if (!c) return {-1};
  std::vector<int> out;
  for (size_t i = 0; i < c->nchunks(); ++i) out.push_back(static_cast<int>(c->chunk(i).len()));
  return out;
}

// Five bits, so the chunk lengths in each case below must add up to 5.
const std::vector<bool> kMaskBits = {true, false, false, true, true};

TEST(ChunkedMask, MasksChunkByChunk) {
  struct Case {
    const char* name;
    std::vector<int> lengths;
    bool nullable;
  };
  const Case cases[] = {
      {"two chunks", {2, 3}, false},
      {"empty chunks", {0, 2, 0, 3, 0}, false},
      {"one chunk with nulls", {5}, true},
      {"chunks with nulls", {1, 4}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef input = chunked(c.lengths, 0, c.nullable);
    const ArrayRef mask = test::bool_array(kMaskBits);
    const ArrayRef parent = *ScalarFnArray::try_new_with_len(make_scalar_fn<MaskFn>(), {input, mask}, 5);
    TarnelResult<std::optional<ArrayRef>> out = test::run_parent_kernels(parent, 0);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ((**out).dtype(), parent.dtype());
    // The answer keeps the input's chunking, empty chunks included: {0, 2, 0, 3, 0} comes back
    // unchanged.
    EXPECT_EQ(chunk_lengths(**out), std::vector<int>(c.lengths.begin(), c.lengths.end()));
    // The reference masks the same rows as one unchunked array. For values 0 to 4 without nulls
    // both sides read 0, null, null, 3, 4.
    EXPECT_EQ(rows_of(**out), rows_of(*mask_array(test::canonical(input), mask)));
  }
}

TEST(ChunkedZip, ZipsThePairedPieces) {
  struct Case {
    const char* name;
    std::vector<int> if_true;
    std::vector<int> if_false;
    bool nullable_false;
    // Pieces are cut wherever either side has a chunk boundary. Lengths {2, 3} end at 2 and 5, {4,
    // 1} at 4 and 5, so the cuts 2, 4 and 5 give pieces of 2, 2 and 1 rows. Empty chunks add no
    // piece, unlike in the mask test.
    std::vector<int> pieces;
  };
  const Case cases[] = {
      {"boundaries apart", {2, 3}, {4, 1}, false, {2, 2, 1}},
      {"boundaries line up", {2, 3}, {2, 3}, false, {2, 3}},
      {"empty chunks", {0, 2, 0, 3}, {5, 0}, false, {2, 3}},
      {"nullable if_false", {1, 4}, {3, 2}, true, {1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef if_true = chunked(c.if_true, 0, false);
    // Starting at 100 keeps the two sides' values apart, so a row taken from the wrong side shows
    // up in the comparison.
    const ArrayRef if_false = chunked(c.if_false, 100, c.nullable_false);
    const ArrayRef mask = test::bool_array(kMaskBits);
    const ArrayRef parent =
        *ScalarFnArray::try_new_with_len(make_scalar_fn<ZipFn>(), {if_true, if_false, mask}, 5);
    TarnelResult<std::optional<ArrayRef>> out = test::run_parent_kernels(parent, 0);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ((**out).dtype(), parent.dtype());
    // if_true is non-nullable in these cases, so if_false alone decides whether the result is
    // nullable.
    EXPECT_EQ((**out).dtype().is_nullable(), c.nullable_false);
    EXPECT_EQ(chunk_lengths(**out), c.pieces);
    EXPECT_EQ(rows_of(**out), rows_of(*zip_array(test::canonical(if_true), test::canonical(if_false), mask)));
  }
}

TEST(ChunkedZip, OnlyForAChunkedIfTrueAndIfFalse) {
  const ArrayRef mask = test::bool_array(kMaskBits);
  const ArrayRef flat = test::canonical(chunked({5}, 100, false));
  struct Case {
    const char* name;
    std::vector<ArrayRef> args;
    // The child whose registered kernels are asked. In the second case that child is chunked, but
    // it stands in the if_false position.
    size_t slot;
  };
  const Case cases[] = {
      {"if_false not chunked", {chunked({2, 3}, 0, false), flat, mask}, 0},
      {"chunked if_false asked", {flat, chunked({2, 3}, 0, false), mask}, 1},
  };
  for (const Case& c : cases) {
    const ArrayRef parent = *ScalarFnArray::try_new_with_len(make_scalar_fn<ZipFn>(), c.args, 5);
    TarnelResult<std::optional<ArrayRef>> out = test::run_parent_kernels(parent, c.slot);
    ASSERT_TRUE(out.ok()) << c.name;
    // Declining is a successful result holding no array, which is different from an error.
    EXPECT_FALSE(out->has_value()) << c.name;
  }
}

TEST(PairedChunks, WalksBothBoundaries) {
  const ChunkedArray left = *ChunkedArray::from_array(chunked({0, 2, 3, 0}, 0, false));
  const ChunkedArray right = *ChunkedArray::from_array(chunked({1, 0, 4}, 10, false));
  PairedChunks pairs = PairedChunks::make(left, right);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::vector<std::string> lefts;
  std::vector<std::string> rights;
  while (true) {
    // The outer result carries errors and the inner optional is empty once both sides are used up.
    std::optional<PairedChunks::Item> item = *pairs.next();
    if (!item) break;
    ranges.emplace_back(item->start, item->end);
    for (const std::string& row : rows_of(item->left)) lefts.push_back(row);
    for (const std::string& row : rows_of(item->right)) rights.push_back(row);
  }
  // The left chunks end at rows 2 and 5 and the right ones at 1 and 5, so the walk stops at 1, 2
  // and 5. The empty chunks at the start, middle and end produce no range of zero rows.
  EXPECT_EQ(ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {1, 2}, {2, 5}}));
  // Joined in order, the pieces must give back each whole column, which catches a slice taken at
  // the wrong offset within its chunk as well as lost or repeated rows.
  EXPECT_EQ(lefts, rows_of(left.array()));
  EXPECT_EQ(rights, rows_of(right.array()));
}

}  // namespace
}  // namespace tarnel
