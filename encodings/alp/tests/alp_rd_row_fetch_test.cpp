// Rows of a serialized ALP-RD array read by parts: the left and right parts
// of the rows and the patches, equal to the whole array's rows; patches that
// lie give errors.
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/testing/row_fetch_checks.hpp>

#include "alp_test_env.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {
namespace {

using namespace testing;

// Fetches chosen rows from serialized ALP-RD arrays and checks that they match the rows of the
// whole array while reading a small part of the bytes. rd_column makes a column that compresses
// well but has patches at regular places, so a list of rows can aim at patched, plain or null
// ones. The later tests change the serialized buffers or metadata before the fetch and demand
// errors.
constexpr uint64_t kRows = 60'000;

// Doubles in [1, 2) and, every 37th row, one scaled away from them (a left
// part outside the dictionary: a patch); every 9th row null when asked.
template <class T>
ArrayRef rd_column(uint64_t n, bool nulls) {
  std::vector<std::optional<T>> values;
  std::mt19937_64 rng(n);
  for (uint64_t i = 0; i < n; ++i) {
    T v = static_cast<T>(1.0 + static_cast<double>(rng() % 1'000'000) / 1'000'000.0);
    // The shift runs from -20 to 19: row 0 is scaled by 2^-20 and row 37 by 2^17. At row 740 it is
    // 0, so that value stays in [1, 2).
    if (i % 37 == 0) v = std::ldexp(v, static_cast<int>(i % 40) - 20);
    values.push_back(nulls && i % 9 == 4 ? std::nullopt : std::optional<T>(v));
  }
  const PrimitiveArray prim = test::primitive_with_nulls(values, nulls ? Nullability::Nullable : Nullability::NonNullable);
  std::vector<T> sample(prim.as_slice<T>().begin(), prim.as_slice<T>().end());
  return tarnel_expect(ALPRDEncoder::from_sample(std::span<const T>(sample)).encode(prim), "ALP-RD encodes");
}

// Returns sorted rows without repeats, so there can be fewer than count of them. The seed is the
// count itself, which keeps the choice the same on each run.
std::vector<uint64_t> scattered(uint64_t n, uint64_t count) {
  std::mt19937_64 rng(count);
  std::vector<uint64_t> rows;
  for (uint64_t i = 0; i < count; ++i) rows.push_back(rng() % n);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

TEST(AlpRdRowFetch, ReadsThePartsOfTheRowsAndThePatches) {
  const struct {
    const char* name;
    ArrayRef array;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"f64, patched rows among them", rd_column<double>(kRows, false), {0, 37, 38, 37 * 1000, kRows - 1}},
      {"f64 with nulls, scattered", rd_column<double>(kRows, true), scattered(kRows, 30)},
      {"f32, first and last", rd_column<float>(kRows, false), {0, kRows - 1}},
      {"f32 with nulls, no patched row", rd_column<float>(kRows, true), {1, 2, 4, 40'000}},
      {"no row", rd_column<double>(kRows, true), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure the column really has patches; without them the cases would pass without reading
    // any.
    ASSERT_TRUE(ALPRDArray::patches(c.array).has_value());
    const test::RowFetchResult got = test::fetch_rows(c.array, c.rows, session());
    test::expect_rows_of(c.array, got, c.rows, session());
    const uint64_t region_len = test::serialized_parts(c.array, session()).region.len();
    // The fetch must read less than a fifth of the serialized bytes, so decoding the whole array
    // to pick out rows would fail here.
    EXPECT_LT(got.bytes_read * 5, region_len) << got.bytes_read;
  }
}

TEST(AlpRdRowFetch, LyingPatchesAreErrors) {
  // Buffers: left parts (codes), right parts, patch indices (u64), patch values (u16).
  const ArrayRef array = rd_column<double>(5000, false);
  const std::vector<uint64_t> rows = {0, 37, 2000, 4999};
  // Each edit breaks one rule. Setting the first byte turns index 0 into 255, above the 37 that
  // follows; dropping two bytes removes one u16 patch value.
  const struct {
    const char* name;
    size_t buffer;
    std::function<void(std::vector<uint8_t>&)> edit;
  } cases[] = {
      {"indices out of order", 2, [](std::vector<uint8_t>& b) { b[0] = 0xff; }},
      {"an index past the rows", 2,
       [](std::vector<uint8_t>& b) {
         // The rows end at 4999. The value goes into the last index, so the order stays increasing
         // and the range is the one thing wrong.
         const uint64_t past = 5000;
         std::memcpy(b.data() + b.size() - 8, &past, 8);
       }},
      {"fewer values than indices", 3, [](std::vector<uint8_t>& b) { b.erase(b.end() - 2, b.end()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MessageEdits edits;
    edits.buffer = [&](size_t i, std::vector<uint8_t>& bytes) {
      if (i == c.buffer) c.edit(bytes);
    };
    const test::SerializedParts parts = test::edited_parts(array, session(), std::move(edits));
    const test::RowFetchResult got =
        test::fetch_serialized_rows(parts, parts.region, array.dtype(), array.len(), rows, session());
    // An error and an answer without rows both pass; returning rows built from the broken patches
    // fails.
    EXPECT_FALSE(got.rows.ok() && got.rows->has_value());
  }
}

TEST(AlpRdRowFetch, DamagedBytesAreErrorsNeverStops) {
  const ArrayRef array = rd_column<double>(3000, true);
  // Rows 0 and 37 are patched, so the damaged patches are read along with the left and right
  // parts.
  const std::vector<uint64_t> rows = {0, 1, 37, 1500, 2999};
  test::expect_damage_gives_errors(array, rows, session(), 300);
  test::expect_edited_metadata_gives_errors(array, rows, session(), 40);
}

}  // namespace
}  // namespace tarnel::alp
