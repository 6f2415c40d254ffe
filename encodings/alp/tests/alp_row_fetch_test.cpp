// Rows of serialized ALP and ALP-RD arrays read by parts: the encoded parts
// of the rows, the patch indices and the patch values of the rows, equal to
// the whole array's rows; patches that lie give errors.
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/array/registry.hpp>
#include <tarnel/array/executor/settings.hpp>
#include <tarnel/testing/row_fetch_checks.hpp>

#include "alp_test_env.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {
namespace {

using namespace testing;

constexpr uint64_t kRows = 60'000;

// Doubles in [1, 2) and, every 37th row, one scaled away from them (a left
// part outside the dictionary: a patch); every 9th row null when asked.
template <class T>
ArrayRef rd_column(uint64_t n, bool nulls) {
  std::vector<std::optional<T>> values;
  std::mt19937_64 rng(n);
  for (uint64_t i = 0; i < n; ++i) {
    T v = static_cast<T>(1.0 + static_cast<double>(rng() % 1'000'000) / 1'000'000.0);
    if (i % 37 == 0) v = std::ldexp(v, static_cast<int>(i % 40) - 20);
    values.push_back(nulls && i % 9 == 4 ? std::nullopt : std::optional<T>(v));
  }
  const PrimitiveArray prim = test::primitive_with_nulls(values, nulls ? Nullability::Nullable : Nullability::NonNullable);
  std::vector<T> sample(prim.as_slice<T>().begin(), prim.as_slice<T>().end());
  return tarnel_expect(ALPRDEncoder::from_sample(std::span<const T>(sample)).encode(prim), "ALP-RD encodes");
}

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
      {"f64 with nulls, scattered", rd_column<double>(kRows, true), scattered(kRows, 8)},
      {"f32, first and last", rd_column<float>(kRows, false), {0, kRows - 1}},
      {"f32 with nulls, no patched row", rd_column<float>(kRows, true), {1, 2, 4, 40'000}},
      {"no row", rd_column<double>(kRows, true), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ALPRDArray::patches(c.array).has_value());
    const test::RowFetchResult got = test::fetch_rows(c.array, c.rows, session());
    test::expect_rows_of(c.array, got, c.rows, session());
    const uint64_t region_len = test::serialized_parts(c.array, session()).region.len();
    EXPECT_LT(got.bytes_read * 5, region_len) << got.bytes_read;
  }
}

// The same array with plain u64 patch indices (as files written before the
// encoder packed them hold), so that single indices can be edited in place.
ArrayRef with_plain_patch_indices(const ArrayRef& array) {
  const ALPRDParts parts = ALPRDArray::into_parts(array);
  const Patches& patches = *parts.patches;
  const Patches plain = tarnel_expect(Patches::try_new(patches.array_len(), patches.offset(),
                                                       test::canonical_of(patches.indices(), session()),
                                                       patches.values(), patches.chunk_offsets()),
                                      "patches");
  return tarnel_expect(ALPRDArray::try_new(array.dtype(), parts.left_parts, parts.left_parts_dictionary,
                                           parts.right_parts, parts.right_bit_width, plain),
                       "ALP-RD array");
}

TEST(AlpRdRowFetch, LyingPatchesAreErrors) {
  // Buffers: left parts (codes), right parts, patch indices (u64), patch values (u16).
  const ArrayRef array = with_plain_patch_indices(rd_column<double>(5000, false));
  const std::vector<uint64_t> rows = {0, 37, 2000, 4999};
  const struct {
    const char* name;
    size_t buffer;
    std::function<void(std::vector<uint8_t>&)> edit;
  } cases[] = {
      {"indices out of order", 2, [](std::vector<uint8_t>& b) { b[0] = 0xff; }},
      {"an index past the rows", 2,
       [](std::vector<uint8_t>& b) {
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
    EXPECT_FALSE(got.rows.ok() && got.rows->has_value());
  }
}

TEST(AlpRdRowFetch, DamagedBytesAreErrorsNeverStops) {
  const ArrayRef array = rd_column<double>(3000, true);
  const std::vector<uint64_t> rows = {0, 1, 37, 1500, 2999};
  test::expect_damage_gives_errors(array, rows, session(), 300);
  test::expect_edited_metadata_gives_errors(array, rows, session(), 40);
}

// Prices with two decimals and, every 50th row, a value with more digits
// than the exponents keep (a patch); every 7th row null when asked.
ArrayRef alp_column(uint64_t n, bool nulls) {
  std::vector<std::optional<double>> values;
  std::mt19937_64 rng(n);
  for (uint64_t i = 0; i < n; ++i) {
    double v = static_cast<double>(rng() % 1'000'000) / 100.0;
    if (i % 50 == 0) v = std::sqrt(static_cast<double>(i + 2));
    values.push_back(nulls && i % 7 == 3 ? std::nullopt : std::optional<double>(v));
  }
  return encode(test::primitive_with_nulls(values, nulls ? Nullability::Nullable : Nullability::NonNullable)
                    .into_array());
}

TEST(AlpRowFetch, ReadsTheEncodedRowsAndTheirPatches) {
  const struct {
    const char* name;
    bool nulls;
    std::vector<uint64_t> rows;
  } cases[] = {
      {"patched rows among them", false, {0, 50, 51, 50 * 700, kRows - 1}},
      {"with nulls, scattered", true, scattered(kRows, 30)},
      {"no patched row", false, {1, 2, 49, 40'001}},
      {"no row", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = alp_column(kRows, c.nulls);
    ASSERT_TRUE(ALPArray::patches(array).has_value());
    const test::RowFetchResult got = test::fetch_rows(array, c.rows, session());
    test::expect_rows_of(array, got, c.rows, session());
    EXPECT_LT(got.bytes_read * 5, test::serialized_parts(array, session()).region.len()) << got.bytes_read;
  }
}

// Where the session rebuilds patched nodes as patched arrays, the rows are
// left to the whole read.
TEST(AlpRowFetch, PatchedNodesAreReadWholeUnderThePatchedArray) {
  const TarnelSession patched = test::family_session(add_alp_session_parts);
  patched.replace(ExecutorSettings{.experimental_patched_array = true});
  const test::RowFetchResult got = test::fetch_rows(alp_column(5000, false), {0, 50, 4999}, patched);
  ASSERT_TRUE(got.rows.ok()) << got.rows.error().to_string();
  EXPECT_FALSE(got.rows->has_value());
}

TEST(AlpRowFetch, DamagedBytesAreErrorsNeverStops) {
  const ArrayRef array = alp_column(3000, true);
  const std::vector<uint64_t> rows = {0, 1, 50, 1500, 2999};
  test::expect_damage_gives_errors(array, rows, session(), 300);
  test::expect_edited_metadata_gives_errors(array, rows, session(), 40);
}

}  // namespace
}  // namespace tarnel::alp
