// Parquet batches of every type DuckDB writes become struct arrays of the
// file's logical type, batch after batch.
#include <gtest/gtest.h>

#include <filesystem>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/sql/parquet_batch_reader.hpp"

namespace tarnel::tui::testing {
namespace {

using sql::ParquetBatchReader;

// Twenty columns over i = 0 to 9999. The remainders and the offset keep the narrow integers in
// range: `i - 5000` runs from -5000 to 4999. Every fifth `f64` is NaN and the others are negative
// zero, every third `s` is empty but not null, and every fourth `maybe` is null.
const char* const kEveryType = R"(
  SELECT (i % 128)::TINYINT AS i8, (i - 5000)::SMALLINT AS i16, i::INTEGER AS i32, (i * 1000000000000)::BIGINT AS i64,
         (i % 256)::UTINYINT AS u8, i::USMALLINT AS u16, i::UINTEGER AS u32, i::UBIGINT AS u64,
         (i / 7)::FLOAT AS f32, CASE WHEN i % 5 = 0 THEN 'NaN'::DOUBLE ELSE -0.0 END AS f64,
         CASE WHEN i % 3 = 0 THEN '' ELSE 'text ' || i END AS s,
         ('blob' || i)::BLOB AS b, (i / 100)::DECIMAL(9, 2) AS d9, (i * 1000)::DECIMAL(38, 10) AS d38,
         DATE '2020-01-01' + i::INTEGER AS day, TIMESTAMP '2020-01-01' + to_seconds(i) AS ts,
         i % 2 = 0 AS flag, [i, i + 1] AS list, {'x': i, 'y': 'v' || i} AS st,
         CASE WHEN i % 4 = 0 THEN NULL ELSE i END AS maybe
  FROM range(10000) t(i))";

TEST(ParquetImport, EveryTypeBecomesStructArraysOfTheFileType) {
  std::string dir = make_scratch_dir("parquet-import");
  std::string file = dir + "/all.parquet";
  write_parquet(file, kEveryType);
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();

  // The convert command's road: the schema converted without the session's
  // extension importers, each batch imported as a non-nullable struct.
  auto dtype = dtype_from_arrow_schema((*reader)->schema().fields());
  ASSERT_TRUE(dtype.ok()) << dtype.error().to_string();
  ASSERT_TRUE(dtype->is_struct());
  // One field per column of `kEveryType`; a column added there changes this number.
  EXPECT_EQ(dtype->as_struct_fields().size(), 20u);

  uint64_t rows = 0;
  for (;;) {
    auto batch = (*reader)->next();
    ASSERT_TRUE(batch.ok()) << batch.error().to_string();
    // The end of the file is a good result without a value, so errors have to be checked first.
    if (!batch->has_value()) break;
    auto array = from_arrow_record_batch(**batch, false);
    ASSERT_TRUE(array.ok()) << array.error().to_string();
    // Compared for every batch, since the type comes from the schema alone and must not depend on
    // which values or nulls a batch happens to hold.
    EXPECT_EQ(array->dtype(), *dtype);
    rows += array->len();
  }
  // The batches' sizes are left open; only their sum has to match the query's range.
  EXPECT_EQ(rows, 10000u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
