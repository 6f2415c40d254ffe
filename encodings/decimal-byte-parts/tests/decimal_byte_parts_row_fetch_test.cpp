// Rows of a serialized decimal byte-parts array read by parts: the part's
// bytes of the rows only, equal to the whole array's rows.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/testing/row_fetch_checks.hpp>

#include "decimal_byte_parts_test_env.hpp"

namespace tarnel::decimal_byte_parts::testing {
namespace {

// Large columns are serialized, a few rows are fetched, and both the rows and the bytes read are
// checked; damaged input must end in errors. The builder seeds its generator with n, so a column
// is the same in each run. Nulls fall on rows 1, 7, 13 and so on, and values lie between
// -1,000,000 and 1,000,000, so T needs at least 32 bits.
template <class T>
ArrayRef column(size_t n, bool with_nulls) {
  std::vector<std::optional<T>> values;
  std::mt19937_64 rng(n);
  for (size_t i = 0; i < n; ++i) {
    if (with_nulls && i % 6 == 1) {
      values.emplace_back();
    } else {
      values.emplace_back(static_cast<T>(static_cast<int64_t>(rng() % 2'000'001) - 1'000'000));
    }
  }
  return byte_parts(part<T>(values, with_nulls ? Nullability::Nullable : Nullability::NonNullable), 12, 2);
}

TEST(DecimalBytePartsRowFetch, ReadsThePartOfTheRowsOnly) {
  // The lists mix neighbours, distant rows, the first and last row and no row at all; in the
  // column with nulls, rows 1 and 7 are null.
  const struct {
    const char* name;
    ArrayRef array;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"i64, scattered", column<int64_t>(40000, false), {3, 4, 20000, 39999}},
      {"i32 with nulls", column<int32_t>(40000, true), {0, 1, 7, 25001, 39998}},
      {"i32, first and last", column<int32_t>(40000, false), {0, 39999}},
      {"no row", column<int64_t>(40000, true), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::RowFetchResult got = test::fetch_rows(c.array, c.rows, session());
    test::expect_rows_of(c.array, got, c.rows, session());
    const uint64_t region_len = test::serialized_parts(c.array, session()).region.len();
    // Fewer than a twentieth of the serialized bytes may be read, so fetching the whole part would
    // fail.
    EXPECT_LT(got.bytes_read * 20, region_len) << got.bytes_read;
  }
}

TEST(DecimalBytePartsRowFetch, DamagedBytesAndMetadataAreErrorsNeverStops) {
  const ArrayRef array = column<int32_t>(3000, true);
  const std::vector<uint64_t> rows = {0, 1, 2, 1500, 2999};
  test::expect_damage_gives_errors(array, rows, session(), 200);
  test::expect_edited_metadata_gives_errors(array, rows, session(), 60);
}

}  // namespace
}  // namespace tarnel::decimal_byte_parts::testing
