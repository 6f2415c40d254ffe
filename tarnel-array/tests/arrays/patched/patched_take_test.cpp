// Take of patched arrays through the registered kernel, against the rows
// the patched array answers one by one: patched and unpatched rows, slices, nulls, and the
// last of two patches of one row.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/patched/patched_take.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "../filter/take_filter_kernel_util.hpp"

namespace tarnel {
namespace {

using test::ints_of;
using test::rows_of;

ArrayRef iota(int32_t n, bool null_at_3 = false) {
  std::vector<std::optional<int32_t>> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(null_at_3 && i == 3 ? std::nullopt : std::optional<int32_t>(i));
  return ints_of<int32_t>(v);
}

// 2000 rows in two chunks of two lanes: row 3 patched to 100, row 1030 to 200.
ArrayRef patched(ArrayRef inner) {
  // Two chunks of two lanes need 2 * 2 + 1 lane offsets. Entry 1 (chunk 0, lane 1) starts the
  // range of position 3; entry 2 (chunk 1, lane 0) starts that of position 6, which is row 1024 +
  // 6.
  return *PatchedArray::try_new(std::move(inner), 2, 0, ints_of<uint32_t>({0, 0, 1, 2, 2}), ints_of<uint16_t>({3, 6}),
                                ints_of<int32_t>({100, 200}));
}

TarnelResult<std::optional<ArrayRef>> through_kernel(const ArrayRef& values, const ArrayRef& codes) {
  // A dictionary is a take in lazy form: its row i is values[codes[i]].
  return test::run_parent_kernels(*DictArray::try_new(codes, values), 1);
}

// Row by row through the patched array's own value access.
std::vector<std::string> reference(const ArrayRef& values, const ArrayRef& codes) {
  ExecutionCtx ctx(array_library_session());
  // One nullable U64 form lets codes of different widths and signs, with or without nulls, be read
  // the same way.
  const ArrayRef positions = test::canonical(*codes.cast(DType::primitive(PType::U64, Nullability::Nullable)));
  std::vector<std::string> out;
  for (uint64_t i = 0; i < codes.len(); ++i) {
    const Scalar code = *positions.scalar_at(i, ctx);
    // A null code gives null without reading the values.
    out.push_back(code.is_null() ? "null" : values.scalar_at(*code.as_primitive().as_usize(), ctx)->to_string());
  }
  return out;
}

TEST(PatchedTake, MatchesTheRowsOfThePatchedArray) {
  struct Values {
    const char* name;
    ArrayRef array;
  };
  // The last two slices share a chunk with a patch that lies outside their rows: row 3 before the
  // slice from 4, and row 1030 just past the slice that ends there. Neither may reach a taken row.
  // With the null at row 3, the patch replaces the value only and the row stays null.
  const Values values[] = {
      {"patched", patched(iota(2000))},
      {"null under a patch", patched(iota(2000, true))},
      {"sliced", **PatchedArray::from_array(patched(iota(2000)))->slice(2, 1500)},
      {"starts after a patch", **PatchedArray::from_array(patched(iota(2000)))->slice(4, 1500)},
      {"ends before a patch", **PatchedArray::from_array(patched(iota(2000)))->slice(0, 1030)},
  };
  struct Codes {
    const char* name;
    ArrayRef codes;
  };
  // Code 1028 is the largest and fits the shortest array, which has 1030 rows. In the slice from
  // row 2 it hits a patch, as 1028 + 2 = 1030, and code 1 hits the other.
  const Codes codes[] = {
      {"patched rows, repeated", ints_of<uint16_t>({3, 1028, 3, 1, 1025})},
      {"no patched row", ints_of<uint8_t>({0, 5, 200})},
      {"null codes", ints_of<uint32_t>({std::nullopt, 3, std::nullopt})},
      {"signed", ints_of<int64_t>({1, 3, 1024})},
  };
  for (const Values& v : values) {
    for (const Codes& c : codes) {
      SCOPED_TRACE(std::string(v.name) + " / " + c.name);
      TarnelResult<std::optional<ArrayRef>> out = through_kernel(v.array, c.codes);
      ASSERT_TRUE(out.ok()) << out.error().to_string();
      ASSERT_TRUE(out->has_value());
      // The taken rows stand in for the dictionary, so they must have its type, nullability
      // included.
      EXPECT_EQ((**out).dtype(), DictArray::dtype_for(c.codes.dtype(), v.array.dtype()));
      EXPECT_EQ(rows_of(**out), reference(v.array, c.codes));
    }
  }
}

TEST(PatchedTake, TheLastPatchOfARowWins) {
  // Both patches are at position 3, in lane 1 of the single chunk. The later one, 150, must win,
  // so a lookup that stopped at the first match would wrongly give 100.
  const ArrayRef array = *PatchedArray::try_new(iota(10), 2, 0, ints_of<uint32_t>({0, 0, 2}), ints_of<uint16_t>({3, 3}),
                                                ints_of<int32_t>({100, 150}));
  TarnelResult<std::optional<ArrayRef>> out = through_kernel(array, ints_of<uint8_t>({3, 2}));
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(rows_of(**out), (std::vector<std::string>{"150i32", "2i32"}));
  // The array executed, and the row read alone, agree.
  EXPECT_EQ(rows_of(array)[3], "150i32");
  EXPECT_EQ(tarnel_expect(array.scalar_at(3, test::LibraryCtx()), "row").to_string(), "150i32");
}

TEST(PatchedTake, IndicesOutsideTheArrayAreErrors) {
  // 2000 is one past the last row and -1 lies before the first. One bad code fails the whole take,
  // even beside the valid code 0.
  for (const ArrayRef& codes : {ints_of<uint16_t>({0, 2000}), ints_of<int32_t>({-1})}) {
    TarnelResult<std::optional<ArrayRef>> out = through_kernel(patched(iota(2000)), codes);
    EXPECT_FALSE(out.ok());
  }
}

}  // namespace
}  // namespace tarnel
