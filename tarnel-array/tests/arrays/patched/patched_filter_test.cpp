// Filters of patched arrays drop the whole chunks outside the kept rows and
// leave a filter over the rest; the filtered rows stay the same.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

// Rows 0..len-1 of value r, patched every 97 rows to -r, sliced so that
// row 0 lies at position `offset` of its chunk.
ArrayRef patched_rows(uint64_t len, uint64_t offset) {
  ExecutionCtx ctx(array_library_session());
  // The offset rows are built as well and then sliced away, so row r of the result holds r +
  // offset, or its negative where patched. With offset 100, row 0 is patched to -100, as 100 % 97
  // == 3.
  const uint64_t total = len + offset;
  std::vector<int32_t> base(total);
  std::vector<uint32_t> at;
  std::vector<int32_t> patch;
  for (uint32_t r = 0; r < total; ++r) {
    base[r] = static_cast<int32_t>(r);
    // Row 0 stays unpatched: -0 equals its base value, so a lost patch there would not show.
    if (r % 97 == 3) {
      at.push_back(r);
      patch.push_back(-static_cast<int32_t>(r));
    }
  }
  const ArrayRef inner = PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(base), Validity::non_nullable()).into_array();
  const Patches patches = *Patches::try_new(
      total, 0, PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(at), Validity::non_nullable()).into_array(),
      PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(patch), Validity::non_nullable()).into_array());
  const ArrayRef whole = *PatchedArray::from_patches(inner, patches, ctx);
  if (offset == 0) return whole;
  return **PatchedArray::from_array(whole)->slice(offset, total);
}

std::vector<int32_t> rows_of(const ArrayRef& array) {
  ExecutionCtx ctx(array_library_session());
  const PrimitiveArray p = *to_primitive(array, ctx);
  return {p.as_slice<int32_t>().begin(), p.as_slice<int32_t>().end()};
}

TEST(PatchedFilter, DropsTheChunksOutsideTheKeptRows) {
  struct Case {
    const char* name;
    uint64_t len, offset, first, last;  // kept rows [first, last]
    bool narrowed;
    uint64_t row_start, row_end, new_offset;
  };
  // Chunks hold 1024 positions, counted with the offset. In "both ends", offset 700 leaves rows 0
  // to 323 in the first chunk and rows 324 to 1347 in the second. Rows 400 to 499 lie in the
  // second, so it alone remains and the offset falls to 0. Where the first chunk is kept, the
  // offset stays: with offset 100 the cut ends at row 1024 - 100 = 924.
  const Case cases[] = {
      {"middle chunk", 5000, 0, 2048, 2100, true, 2048, 3072, 0},
      {"trailing chunks only", 3000, 100, 0, 9, true, 0, 924, 100},
      {"both ends", 2000, 700, 400, 499, true, 324, 1348, 0},
      {"first and last chunk", 3000, 0, 5, 2990, false, 0, 0, 0},
      {"one chunk", 900, 100, 10, 20, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = patched_rows(c.len, c.offset);
    const PatchedArray patched = *PatchedArray::from_array(array);
    std::vector<uint64_t> kept;
    for (uint64_t r = c.first; r <= c.last; r += 3) kept.push_back(r);
    // The step of 3 can miss the last row: from 2048 it reaches 2099, so 2100 is added. Where the
    // step lands on it, as from 0 to 9, the test avoids a duplicate.
    if (kept.back() != c.last) kept.push_back(c.last);
    const Mask mask = Mask::from_indices(c.len, kept);
    const TarnelResult<std::optional<ArrayRef>> result = patched.filter(mask);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    // Having nothing to drop is no error: the result is ok and holds no array.
    ASSERT_EQ(result->has_value(), c.narrowed);
    if (!c.narrowed) continue;
    const FilterArray filter = *FilterArray::from_array(**result);
    EXPECT_EQ(filter.array().len(), kept.size());
    EXPECT_EQ(filter.array().dtype(), array.dtype());
    const PatchedArray narrowed = *PatchedArray::from_array(filter.child());
    EXPECT_EQ(narrowed.len(), c.row_end - c.row_start);
    EXPECT_EQ(narrowed.offset(), c.new_offset);
    EXPECT_EQ(filter.mask().true_count(), kept.size());
    // The lane offsets must shrink with the rows: one remaining chunk of 32 lanes has 32 + 1
    // entries.
    EXPECT_EQ(narrowed.child(1).len(),
              PatchedArray::lane_offsets_len(narrowed.len(), narrowed.offset(), narrowed.n_lanes()));
    // Filtering again with the cut mask changes nothing more.
    EXPECT_FALSE(narrowed.filter(filter.mask())->has_value());

    // The expected rows come from executing the unfiltered array, so they do not depend on the
    // filter under test.
    const std::vector<int32_t> all = rows_of(array);
    std::vector<int32_t> expected;
    for (uint64_t r : kept) expected.push_back(all[r]);
    EXPECT_EQ(rows_of(**result), expected);
    EXPECT_EQ(rows_of(*array.filter(mask)), expected);
  }
}

}  // namespace
}  // namespace tarnel
