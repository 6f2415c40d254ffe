// Rows of a run-end node read by parts: they equal the whole array's, only
// the values of the runs hit are read, and ends out of order or damaged
// bytes give errors, never a stop.
#include <gtest/gtest.h>

#include <tarnel/proto/encode.hpp>
#include <tarnel/testing/row_fetch_checks.hpp>

#include "array/runend_metadata.hpp"

#include "runend_test_env.hpp"
#include "tarnel/runend/runend_compress.hpp"

namespace tarnel::runend {
namespace {

using namespace runend_testing;

constexpr uint64_t kRows = 30'000;

// Runs of 1 to 40 rows of `value(run)`.
template <class T>
ArrayRef runs_of(std::optional<T> (*value)(uint64_t)) {
  std::vector<uint32_t> ends;
  std::vector<std::optional<T>> values;
  uint64_t end = 0;
  for (uint64_t run = 0; end < kRows; ++run) {
    end = std::min(kRows, end + 1 + (run * 7919) % 40);
    ends.push_back(static_cast<uint32_t>(end));
    values.push_back(value(run));
  }
  return runs<uint32_t>(ends, nullable<T>(values), 0, kRows);
}

std::optional<int64_t> number(uint64_t run) { return static_cast<int64_t>(run * 31) - 5; }
std::optional<int64_t> number_or_null(uint64_t run) {
  if (run % 5 == 2) return std::nullopt;
  return number(run);
}

struct Case {
  std::string name;
  ArrayRef array;
};

std::vector<Case> cases() {
  const ArrayRef plain = runs_of<int64_t>(number);
  ExecutionCtx ctx(session());
  std::vector<int64_t> repeated(kRows);
  for (uint64_t i = 0; i < kRows; ++i) repeated[i] = static_cast<int64_t>(i / 50);
  auto [ends, values] = tarnel_expect(encode_primitive_runs(test::primitive(repeated), ctx), "encodes");
  return {
      {"runs", plain},
      {"runs with null values", runs_of<int64_t>(number_or_null)},
      {"encoded runs", tarnel_expect(RunEndArray::try_new(ends, values, 0, kRows, ctx), "runs")},
      {"a slice of runs", tarnel_expect(plain.slice(1'234, 25'000), "slices")},
  };
}

TEST(RunEndRowFetch, RowsReadByPartsEqualTheWholeArrays) {
  const std::vector<std::vector<uint64_t>> selections = {
      {0}, {7, 8, 9, 10}, test::scattered_rows(23'000, 15, 1), test::scattered_rows(23'000, 600, 2), {}};
  for (const Case& c : cases()) {
    for (const std::vector<uint64_t>& rows : selections) {
      SCOPED_TRACE(c.name + ", " + std::to_string(rows.size()) + " rows");
      test::expect_rows_of(c.array, test::fetch_rows(c.array, rows, session()), rows, session());
    }
  }
}

// The ends are read whole, the values of the runs hit only.
TEST(RunEndRowFetch, ReadsTheValuesOfTheRunsHitOnly) {
  const ArrayRef array = runs_of<int64_t>(number);
  const uint64_t runs = RunEndArray::from_array(array)->num_runs();
  const test::RowFetchResult got = test::fetch_rows(array, {5, 6, 15'000, kRows - 1}, session());
  test::expect_rows_of(array, got, {5, 6, 15'000, kRows - 1}, session());
  // Ends of 4 bytes each, and not a tenth of the values of 8.
  EXPECT_LT(got.bytes_read, runs * 4 + runs * 8 / 10) << got.bytes_read;
}

TEST(RunEndRowFetch, EndsOutOfOrderAreErrors) {
  const ArrayRef array = RunEndArray::new_unchecked(prim<uint32_t>({10, 30, 20, 40}), prim<int32_t>({1, 2, 3, 4}), 0, 40);
  const test::RowFetchResult got = test::fetch_rows(array, {5, 25}, session());
  ASSERT_FALSE(got.rows.ok());
  EXPECT_NE(got.rows.error().to_string().find("out of order"), std::string::npos) << got.rows.error().to_string();
}

// The run count in the metadata sizes the fetch of the ends: a count memory
// cannot hold is refused (the whole read then refuses the node too), never a stop.
TEST(RunEndRowFetch, ClaimedRunCountsBeyondMemoryAreRefused) {
  const ArrayRef array = runs_of<int64_t>(number);
  for (const uint64_t claimed : {uint64_t{1} << 40, UINT64_MAX}) {
    SCOPED_TRACE(claimed);
    test::MessageEdits edits;
    edits.metadata = [&](size_t index, std::vector<uint8_t>& bytes) {
      if (index != 0) return;
      bytes = proto::encode_to_vec(
          RunEndMetadata{.ends_ptype = ptype_code(PType::U32), .num_runs = claimed, .offset = 0});
    };
    const test::SerializedParts parts = test::edited_parts(array, session(), std::move(edits));
    const test::RowFetchResult got =
        test::fetch_serialized_rows(parts, parts.region, array.dtype(), array.len(), {3, 4}, session());
    if (got.rows.ok()) {
      EXPECT_FALSE(got.rows->has_value());
      continue;
    }
    EXPECT_NE(got.rows.error().to_string().find("memory allocation of"), std::string::npos)
        << got.rows.error().to_string();
  }
}

TEST(RunEndRowFetch, DamagedBytesAreErrorsNeverStops) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    test::expect_damage_gives_errors(c.array, {1, 2, 3, 900, 22'999}, session(), 150);
  }
}

}  // namespace
}  // namespace tarnel::runend
