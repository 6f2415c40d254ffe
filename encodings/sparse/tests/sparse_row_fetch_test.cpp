// Rows of a sparse node read by parts: they equal the whole array's (the
// fill value alone when no wanted row is patched), only the values of the
// patches hit are read, and indices out of order or damaged bytes give
// errors, never a stop.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/proto/encode.hpp>
#include <tarnel/testing/row_fetch_checks.hpp>

#include "sparse_test_env.hpp"

namespace tarnel {
namespace {

using namespace sparse_testing;

constexpr uint64_t kRows = 40'000;

// A patch at every 37th row from 5 on.
ArrayRef patched(const Scalar& fill, bool null_values) {
  std::vector<uint32_t> indices;
  std::vector<std::optional<double>> values;
  for (uint64_t row = 5; row < kRows; row += 37) {
    indices.push_back(static_cast<uint32_t>(row));
    values.emplace_back(null_values && row % 3 == 0 ? std::nullopt : std::optional<double>(static_cast<double>(row) / 8));
  }
  const ArrayRef stored = null_values || fill.is_null() ? nullable<double>(values) : prim<double>([&] {
    std::vector<double> plain;
    for (const auto& v : values) plain.push_back(*v);
    return plain;
  }());
  return sparse(prim<uint32_t>(indices), stored, kRows, fill);
}

// The patches of rows 0, 3, 6, ... stored 1,000 higher, as a slice leaves them.
ArrayRef at_offset() {
  std::vector<uint64_t> indices;
  std::vector<int16_t> values;
  for (uint64_t row = 0; row < kRows; row += 3) {
    indices.push_back(row + 1'000);
    values.push_back(static_cast<int16_t>(row % 1'000));
  }
  const Patches patches = tarnel_expect(Patches::try_new(kRows, 1'000, prim<uint64_t>(indices), prim<int16_t>(values)),
                                        "patches");
  return tarnel_expect(SparseArray::try_new_from_patches(patches, Scalar::primitive<int16_t>(7, Nullability::NonNullable)),
                       "sparse");
}

struct Case {
  std::string name;
  ArrayRef array;
};

std::vector<Case> cases() {
  const DType nullable_f64 = DType::primitive(PType::F64, Nullability::Nullable);
  return {
      {"null fill", patched(Scalar::null(nullable_f64), false)},
      {"value fill", patched(Scalar::primitive<double>(-1.5, Nullability::NonNullable), false)},
      {"null patch values", patched(Scalar::null(nullable_f64), true)},
      {"patches at an offset", at_offset()},
  };
}

TEST(SparseRowFetch, RowsReadByPartsEqualTheWholeArrays) {
  const std::vector<std::vector<uint64_t>> selections = {
      {5},                          // a patch
      {6, 7},                       // the fill only
      {4, 5, 6, 42, 43, 79},        // patches among fills
      test::scattered_rows(37'000, 20, 1),
      test::scattered_rows(37'000, 900, 2),
      {}};
  for (const Case& c : cases()) {
    for (const std::vector<uint64_t>& rows : selections) {
      SCOPED_TRACE(c.name + ", " + std::to_string(rows.size()) + " rows");
      test::expect_rows_of(c.array, test::fetch_rows(c.array, rows, session()), rows, session());
    }
  }
}

TEST(SparseRowFetch, RowsWithoutPatchesAreTheFillValue) {
  const ArrayRef array = patched(Scalar::primitive<double>(-1.5, Nullability::NonNullable), false);
  const test::RowFetchResult got = test::fetch_rows(array, {6, 7, 100}, session());
  test::expect_rows_of(array, got, {6, 7, 100}, session());
  EXPECT_TRUE((*got.rows)->is<Constant>());
}

// The indices are read whole, the values of the patches hit only.
TEST(SparseRowFetch, ReadsTheValuesOfThePatchesHitOnly) {
  const ArrayRef array = patched(Scalar::primitive<double>(0.0, Nullability::NonNullable), false);
  const uint64_t patches = (kRows - 5 + 36) / 37;
  const test::RowFetchResult got = test::fetch_rows(array, {5, 42, 20'000}, session());
  test::expect_rows_of(array, got, {5, 42, 20'000}, session());
  // Indices of 4 bytes each, and not a tenth of the values of 8.
  EXPECT_LT(got.bytes_read, patches * 4 + patches * 8 / 10) << got.bytes_read;
}

TEST(SparseRowFetch, IndicesOutOfOrderAreErrors) {
  const Patches patches = Patches::from_parts_unchecked(100, 0, prim<uint32_t>({10, 50, 30}),
                                                        prim<int32_t>({1, 2, 3}), std::nullopt, std::nullopt);
  const ArrayRef array =
      SparseArray::from_patches_unchecked(patches, Scalar::primitive<int32_t>(0, Nullability::NonNullable));
  const test::RowFetchResult got = test::fetch_rows(array, {10, 30}, session());
  ASSERT_FALSE(got.rows.ok());
  // As the whole read says it.
  EXPECT_NE(got.rows.error().to_string().find("Patch indices must be strictly increasing, got 30 after 50"),
            std::string::npos)
      << got.rows.error().to_string();
}

// The patch count in the metadata sizes the fetch of the indices: a count
// beyond the rows is refused before anything is sized by it.
TEST(SparseRowFetch, ClaimedPatchCountsBeyondTheRowsAreErrors) {
  const ArrayRef array = patched(Scalar::primitive<double>(-1.5, Nullability::NonNullable), false);
  for (const uint64_t claimed : {kRows + 1, uint64_t{1} << 40, UINT64_MAX}) {
    SCOPED_TRACE(claimed);
    test::MessageEdits edits;
    edits.metadata = [&](size_t index, std::vector<uint8_t>& bytes) {
      if (index != 0) return;
      bytes = proto::encode_to_vec(SparseMetadata{
          .patches = PatchesMetadata{.len = claimed, .offset = 0, .indices_ptype = ptype_code(PType::U32)}});
    };
    const test::SerializedParts parts = test::edited_parts(array, session(), std::move(edits));
    const test::RowFetchResult got =
        test::fetch_serialized_rows(parts, parts.region, array.dtype(), array.len(), {3, 4}, session());
    // The damaged node is left to the whole read, which refuses it as well.
    if (got.rows.ok()) {
      EXPECT_FALSE(got.rows->has_value());
      continue;
    }
    EXPECT_NE(got.rows.error().to_string().find("Patch indices must be shorter than the array length"),
              std::string::npos)
        << got.rows.error().to_string();
  }
}

TEST(SparseRowFetch, DamagedBytesAreErrorsNeverStops) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    test::expect_damage_gives_errors(c.array, {4, 5, 6, 900, 36'999}, session(), 150);
  }
}

}  // namespace
}  // namespace tarnel
