// Rows of a Pcodec node read by parts: the pages holding the rows' values and
// their chunks' metadata, with the validity whole; the rows equal the whole
// array's, and page counts, buffers or pages that lie fail as the whole read
// fails, never a stop.
#include <gtest/gtest.h>

#include <tarnel/testing/row_fetch_checks.hpp>

#include "pco_test_env.hpp"

namespace tarnel::pco {
namespace {

using namespace testing;

constexpr uint64_t kRows = 100'000;

// Values that do not compress to nothing; every `null_period`-th row null.
template <class T>
ArrayRef column(uint64_t null_period, uint64_t per_page) {
  std::vector<T> values(kRows);
  std::vector<bool> valid(kRows);
  for (uint64_t i = 0; i < kRows; ++i) {
    values[i] = static_cast<T>((i * 2654435761u) % 100'000) / T{4};
    valid[i] = null_period == 0 || i % null_period != 3;
  }
  return compress(prim(values, null_period == 0 ? Validity::non_nullable() : test::validity_of(valid)), per_page);
}

TEST(PcoRowFetch, ReadsThePagesOfTheRows) {
  const struct {
    const char* name;
    ArrayRef array;
  } cases[] = {
      {"i64 with nulls", column<int64_t>(7, 8192)},
      {"f64 without nulls", column<double>(0, 8192)},
      {"u32 in pages of 1000", column<uint32_t>(0, 1000)},
      {"i32 in one page", column<int32_t>(11, 0)},
  };
  const std::vector<uint64_t> rows = {0, 3, 4, 5, 8'191, 8'192, 50'000, kRows - 1};
  for (const auto& c : cases) {
    for (const std::vector<uint64_t>& chosen : {rows, test::scattered_rows(kRows, 40, 5), std::vector<uint64_t>{}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(chosen.size()) + " rows");
      test::expect_rows_of(c.array, test::fetch_rows(c.array, chosen, session()), chosen, session());
    }
  }
  // Rows of two pages of 13 and their chunk's metadata: not a quarter of the
  // column (a nullable one reads its validity whole besides).
  const ArrayRef array = column<int64_t>(0, 8192);
  const test::RowFetchResult got = test::fetch_rows(array, {1, 2, 9'000, 9'001}, session());
  const uint64_t region = test::serialized_parts(array, session()).region.len();
  EXPECT_LT(got.bytes_read * 4, region) << got.bytes_read << " of " << region;
}

// The metadata edited: page counts that do not add up to the valid rows, a
// page or a chunk more than the buffers hold.
TEST(PcoRowFetch, LyingMetadataFailsAsTheWholeRead) {
  const ArrayRef array = column<int64_t>(0, 8192);
  const struct {
    const char* name;
    std::function<void(PcoMetadata&)> edit;
  } cases[] = {
      {"a page claiming a value more", [](PcoMetadata& m) { m.chunks[0].pages[1].n_values += 1; }},
      {"a page claiming none", [](PcoMetadata& m) { m.chunks[0].pages[0].n_values = 0; }},
      {"a page more", [](PcoMetadata& m) { m.chunks[0].pages.push_back(PcoPageInfo{5}); }},
      {"a chunk more", [](PcoMetadata& m) { m.chunks.push_back(PcoChunkInfo{{PcoPageInfo{1}}}); }},
      {"a page fewer", [](PcoMetadata& m) { m.chunks[0].pages.pop_back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MessageEdits edits;
    edits.metadata = [&](size_t index, std::vector<uint8_t>& bytes) {
      if (index != 0) return;
      PcoMetadata metadata = *PcoMetadata::decode(bytes);
      c.edit(metadata);
      bytes = encode_pco_metadata(metadata);
    };
    const test::SerializedParts parts = test::edited_parts(array, session(), std::move(edits));
    const std::optional<std::string> error =
        test::expect_fails_as_the_whole_read(parts, array.dtype(), array.len(), {0, 9'000, kRows - 1}, session());
    EXPECT_TRUE(error.has_value());
  }
}

// A page cut short, or its bytes damaged at random.
TEST(PcoRowFetch, DamagedPagesAreErrorsNeverStops) {
  const ArrayRef array = column<int64_t>(7, 8192);
  test::MessageEdits edits;
  edits.buffer = [](size_t index, std::vector<uint8_t>& bytes) {
    if (index == 3) bytes.resize(bytes.size() / 3);
  };
  const test::SerializedParts parts = test::edited_parts(array, session(), std::move(edits));
  // Rows in every page, the one cut short among them.
  const test::RowFetchResult got = test::fetch_serialized_rows(parts, parts.region, array.dtype(), array.len(),
                                                               test::scattered_rows(kRows, 200, 3), session());
  EXPECT_FALSE(got.rows.ok());
  test::expect_damage_gives_errors(array, {0, 1, 9'000, kRows - 1}, session(), 200);
  test::expect_edited_metadata_gives_errors(array, {0, 1, 9'000, kRows - 1}, session(), 40);
}

}  // namespace
}  // namespace tarnel::pco
