// Rows of dictionary, constant and extension nodes read by parts: the rows
// equal the whole array's, the dictionary reads only some of its values when
// it has more than the rows asked for, and lying codes or damaged bytes give
// errors, never a stop.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/columns.hpp"
#include "tarnel/testing/row_fetch_checks.hpp"

namespace tarnel {
namespace {

const TarnelSession& session() { return array_library_session(); }

constexpr uint64_t kRows = 20'000;

// Codes cycling through `values_len` entries; every seventh row null when nullable.
ArrayRef codes(uint64_t values_len, bool nullable) {
  std::vector<uint16_t> stored(kRows);
  std::vector<bool> valid(kRows);
  for (uint64_t i = 0; i < kRows; ++i) {
    stored[i] = static_cast<uint16_t>((i * 7919) % values_len);
    valid[i] = !nullable || i % 7 != 3;
  }
  return test::prim(stored, nullable ? test::validity_of(valid) : Validity::non_nullable());
}

ArrayRef words(uint64_t n) {
  test::StringRows rows;
  for (uint64_t i = 0; i < n; ++i) {
    if (i == 2) {
      rows.emplace_back();
    } else {
      rows.emplace_back(i % 2 ? fmt::format("w{}", i) : fmt::format("a value longer than a view holds {}", i));
    }
  }
  return test::strings(rows);
}

ArrayRef dict(ArrayRef codes, ArrayRef values) {
  TarnelResult<ArrayRef> array = DictArray::try_new(std::move(codes), std::move(values));
  EXPECT_TRUE(array.ok()) << array.error().to_string();
  return *array;
}

ArrayRef numbers(uint64_t n) {
  std::vector<int64_t> values(n);
  for (uint64_t i = 0; i < n; ++i) values[i] = static_cast<int64_t>(i * 1000) - 3;
  return test::prim(values);
}

struct Case {
  std::string name;
  ArrayRef array;
};

std::vector<Case> cases() {
  const ArrayRef timestamps = numbers(kRows);
  return {
      {"dict of few strings", dict(codes(8, false), words(8))},
      {"dict of many numbers, nullable codes", dict(codes(3000, true), numbers(3000))},
      {"dict of many strings, a null entry", dict(codes(5000, false), words(5000))},
      {"dict with sliced codes", dict(*codes(3000, false).slice(100, 15'000), numbers(3000))},
      {"constant", ConstantArray::make(Scalar::primitive<int32_t>(-4, Nullability::NonNullable), kRows)},
      {"constant null", ConstantArray::make(Scalar::null(DType::utf8(Nullability::Nullable)), kRows)},
      {"timestamps",
       ExtensionArray::make(Timestamp::dtype(TimeUnit::Microseconds, nullptr, Nullability::NonNullable).as_extension(),
                            timestamps)},
      {"timestamps over a dict",
       ExtensionArray::make(Timestamp::dtype(TimeUnit::Seconds, nullptr, Nullability::NonNullable).as_extension(),
                            dict(codes(3000, false), numbers(3000)))},
  };
}

TEST(RowFetchHooks, RowsReadByPartsEqualTheWholeArrays) {
  const std::vector<std::vector<uint64_t>> selections = {
      {0}, {2, 3, 4, 5}, test::scattered_rows(kRows - 6'000, 12, 1), test::scattered_rows(kRows - 6'000, 400, 2), {}};
  for (const Case& c : cases()) {
    for (const std::vector<uint64_t>& rows : selections) {
      SCOPED_TRACE(c.name + ", " + std::to_string(rows.size()) + " rows");
      const test::RowFetchResult got = test::fetch_rows(c.array, rows, session());
      test::expect_rows_of(c.array, got, rows, session());
    }
  }
}

// A dictionary with more entries than rows asked for reads its codes first,
// then only the entries they name.
TEST(RowFetchHooks, ALargeDictionaryReadsTheNamedEntriesOnly) {
  const ArrayRef array = dict(codes(5000, false), words(5000));
  const std::vector<uint64_t> rows = {3, 4, 10'000, kRows - 1};
  const test::RowFetchResult got = test::fetch_rows(array, rows, session());
  test::expect_rows_of(array, got, rows, session());
  const uint64_t region = test::serialized_parts(array, session()).region.len();
  EXPECT_LT(got.bytes_read * 20, region) << got.bytes_read << " of " << region;
}

TEST(RowFetchHooks, CodesPastTheValuesAreErrors) {
  std::vector<uint16_t> stored(kRows, 1);
  stored[500] = 4000;  // of 3000 values
  const ArrayRef array = dict(test::prim(stored), numbers(3000));
  const test::RowFetchResult got = test::fetch_rows(array, {499, 500}, session());
  ASSERT_FALSE(got.rows.ok());
  EXPECT_NE(got.rows.error().to_string().find("past its 3000 values"), std::string::npos)
      << got.rows.error().to_string();
  // Rows whose codes are sound still come back.
  test::expect_rows_of(array, test::fetch_rows(array, {499, 501}, session()), {499, 501}, session());
}

TEST(RowFetchHooks, DamagedBytesAreErrorsNeverStops) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    test::expect_damage_gives_errors(c.array, {1, 2, 3, 900, 13'999}, session(), 150);
  }
}

}  // namespace
}  // namespace tarnel
