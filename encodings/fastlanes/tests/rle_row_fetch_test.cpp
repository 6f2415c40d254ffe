// Rows of a run-length node read by parts: the rows' run indices, the chunk
// offsets and the run values they name; the rows equal the whole array's
// (sliced nodes, nulls, floats), and damaged bytes or metadata give errors,
// never a stop. Contents that break its chunks are in rle_test.cpp.
#include <gtest/gtest.h>

#include <tarnel/testing/row_fetch_checks.hpp>

#include "fastlanes_test_env.hpp"
#include "tarnel/fastlanes/rle.hpp"

namespace tarnel::fastlanes {
namespace {

using namespace testing_env;

constexpr uint64_t kRows = 100'000;

// Runs of 1 to 12 rows, every 13th row null when asked.
template <class T>
ArrayRef runs(bool nulls) {
  std::vector<std::optional<T>> values(kRows);
  for (uint64_t i = 0; i < kRows; ++i) {
    if (!nulls || i % 13 != 5) values[i] = static_cast<T>((i / (1 + i % 12)) % 251);
  }
  ExecutionCtx ctx(session());
  return *rle_compress(nullable<T>(values), ctx);
}

TEST(RLERowFetch, RowsEqualTheWholeArrays) {
  ExecutionCtx ctx(session());
  const ArrayRef with_nulls = runs<int16_t>(true);
  const struct {
    const char* name;
    ArrayRef array;
  } cases[] = {
      {"i16 with nulls", with_nulls},
      {"f64", runs<double>(false)},
      {"u8", runs<uint8_t>(false)},
      {"sliced from inside a chunk", *RLEArray::from_array(with_nulls)->slice(1'500, 70'003, ctx)},
  };
  for (const auto& c : cases) {
    const uint64_t len = c.array.len();
    for (const std::vector<uint64_t>& rows : {std::vector<uint64_t>{0}, std::vector<uint64_t>{len - 1},
                                              test::scattered_rows(len, 300, 4), std::vector<uint64_t>{}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows.size()) + " rows");
      test::expect_rows_of(c.array, test::fetch_rows(c.array, rows, session()), rows, session());
    }
  }
}

// The indices of the rows, the chunk offsets and a few values: a small part
// of the node.
TEST(RLERowFetch, ReadsTheRowsRunsOnly) {
  const ArrayRef array = runs<int64_t>(false);
  const std::vector<uint64_t> rows = {3, 4, 50'000, kRows - 1};
  const test::RowFetchResult got = test::fetch_rows(array, rows, session());
  test::expect_rows_of(array, got, rows, session());
  const uint64_t region = test::serialized_parts(array, session()).region.len();
  EXPECT_LT(got.bytes_read * 20, region) << got.bytes_read << " of " << region;
}

TEST(RLERowFetch, DamagedBytesAndMetadataAreErrorsNeverStops) {
  const ArrayRef array = runs<int32_t>(true);
  const std::vector<uint64_t> rows = {0, 1, 1'023, 1'024, 9'000, kRows - 1};
  test::expect_damage_gives_errors(array, rows, session(), 150);
  test::expect_edited_metadata_gives_errors(array, rows, session(), 60);
}

}  // namespace
}  // namespace tarnel::fastlanes
