// Rows of a serialized date-time parts array read by parts: the three parts'
// bytes of the rows only, equal to the whole array's rows.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/testing/row_fetch_checks.hpp>

#include "datetime_parts_test_env.hpp"

namespace tarnel::datetime_parts::testing {
namespace {

// Instants over 2024 at microseconds (every part varies), null every 7th row when asked.
ArrayRef column(size_t n, bool with_nulls) {
  Values values;
  std::mt19937_64 rng(n);
  constexpr int64_t kStart = 1'704'067'200'000'000;
  for (size_t i = 0; i < n; ++i) {
    if (with_nulls && i % 7 == 5) {
      values.emplace_back();
    } else {
      values.emplace_back(kStart + static_cast<int64_t>(rng() % 31'536'000'000'000));
    }
  }
  return encode(values, TimeUnit::Microseconds, with_nulls ? Nullability::Nullable : Nullability::NonNullable);
}

TEST(DateTimePartsRowFetch, ReadsThePartsOfTheRowsOnly) {
  const struct {
    const char* name;
    bool with_nulls;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"scattered", false, {3, 4, 20000, 39999}},
      {"with nulls", true, {0, 5, 12, 25001, 39998}},
      {"first and last", false, {0, 39999}},
      {"no row", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = column(40000, c.with_nulls);
    const test::RowFetchResult got = test::fetch_rows(array, c.rows, session());
    test::expect_rows_of(array, got, c.rows, session());
    const uint64_t region_len = test::serialized_parts(array, session()).region.len();
    EXPECT_LT(got.bytes_read * 20, region_len) << got.bytes_read;
  }
}

TEST(DateTimePartsRowFetch, DamagedBytesAndMetadataAreErrorsNeverStops) {
  const ArrayRef array = column(3000, true);
  const std::vector<uint64_t> rows = {0, 1, 5, 1500, 2999};
  test::expect_damage_gives_errors(array, rows, session(), 200);
  test::expect_edited_metadata_gives_errors(array, rows, session(), 60);
}

}  // namespace
}  // namespace tarnel::datetime_parts::testing
