// Rows of a serialized zig-zag array read by parts: equal to the whole
// array's rows, and only the encoded child's bytes of those rows are read.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/testing/row_fetch_checks.hpp>

#include "zigzag_test_env.hpp"

namespace tarnel::zigzag::testing {
namespace {

// The generator is seeded with the row count, so each run builds the same column. Values lie in
// -10000..10000; with nulls, rows 2, 7, 12 and so on are null and draw no random number.
ArrayRef column(size_t n, bool with_nulls) {
  std::vector<std::optional<int32_t>> values;
  std::mt19937_64 rng(n);
  for (size_t i = 0; i < n; ++i) {
    if (with_nulls && i % 5 == 2) {
      values.emplace_back();
    } else {
      values.emplace_back(static_cast<int32_t>(rng() % 20001) - 10000);
    }
  }
  return encoded<int32_t>(values, with_nulls ? Nullability::Nullable : Nullability::NonNullable);
}

TEST(ZigZagRowFetch, ReadsTheEncodedRowsOnly) {
  const struct {
    const char* name;
    bool with_nulls;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"scattered", false, {5, 6, 12000, 30001, 49999}},
      {"scattered with nulls", true, {0, 2, 7, 25000, 49998}},
      {"first and last", false, {0, 49999}},
      {"no row", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = column(50000, c.with_nulls);
    const test::RowFetchResult got = test::fetch_rows(array, c.rows, session());
    test::expect_rows_of(array, got, c.rows, session());
    const uint64_t region_len = test::serialized_parts(array, session()).region.len();
    // The images alone take 50000 * 4 = 200000 bytes, and the fetch must read less than a
    // twentieth of the serialized region. Reading the whole child would fail here even if the rows
    // came out right.
    EXPECT_LT(got.bytes_read * 20, region_len) << got.bytes_read;
  }
}

TEST(ZigZagRowFetch, DamagedBytesAreErrorsNeverStops) {
  // Rows 1 to 3 sit together around the null at row 2, while 2500 and 4999 reach the middle and
  // the end of the column.
  test::expect_damage_gives_errors(column(5000, true), {1, 2, 3, 2500, 4999}, session(), 200);
}

}  // namespace
}  // namespace tarnel::zigzag::testing
