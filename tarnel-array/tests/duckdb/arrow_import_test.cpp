// DuckDB's Arrow output imported as our arrays: every type DuckDB exports
// that has a logical type here, and a clear refusal of those without one.
//
// DuckDB's headers define the C structs with a different outer guard, so they
// come before ours.
#include <duckdb.hpp>
#include <duckdb/common/arrow/result_arrow_wrapper.hpp>

#include <string>

#include <gtest/gtest.h>

#include "duckdb/duckdb_arrow.hpp"
#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/display/array_display.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using duckdb_test::run;

// The Arrow schema and the Arrow batch are converted by separate calls, and the test holds them
// together: the array's type must match the type derived from the schema alone. One row is then
// printed to check the values as well.
TEST(DuckDbArrowImport, CommonTypesBecomeLogicalTypes) {
  // A null path opens a database in memory, so each test starts empty.
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  run(con, "CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy')");
  TarnelResult<duckdb_test::Batches> read = duckdb_test::read_arrow(
      con,
      "SELECT 1::TINYINT a, 2::UTINYINT b, 3::BIGINT c, 1.5::DOUBLE d, 'x' || i e, i % 2 = 0 f, "
      "(i * 1.25)::DECIMAL(10, 2) g, DATE '2024-01-01' + i::INTEGER h, TIMESTAMP '2024-01-01' k, "
      "[i, NULL]::INTEGER[] l, {'p': i, 'q': 'r'} m, 'ok'::mood n, NULL::INTEGER o "
      "FROM range(3) t(i)");
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  const ArrowSession session;
  TarnelResult<DType> schema = dtype_from_arrow_schema(session, read->schema.fields());
  ASSERT_TRUE(schema.ok()) << schema.error().to_string();
  // Every column comes out nullable, even those built from constants, while the outer struct is
  // not. The enum arrives as plain utf8, and date and timestamp keep their unit in the extension
  // type over i32 and i64.
  EXPECT_EQ(schema->to_string(),
            "{a=i8?, b=u8?, c=i64?, d=f64?, e=utf8?, f=bool?, g=decimal(10,2)?, h=tarnel.date[days](i32?), "
            "k=tarnel.timestamp[µs](i64?), l=list(i32?)?, m={p=i64?, q=utf8?}?, n=utf8?, o=i32?}");
  // Three rows fit in one batch, so reading batch 0 below covers the whole result.
  ASSERT_EQ(read->batches.size(), 1u);
  TarnelResult<ArrayRef> batch = session.import_record_batch(read->batches[0], read->schema.fields());
  ASSERT_TRUE(batch.ok()) << batch.error().to_string();
  // Both sides are made nullable first, so a difference in the outer struct's own nullability does
  // not count, while that of the columns still does.
  EXPECT_EQ(batch->dtype().as_nullable(), schema->as_nullable());
  // Row 2 has i = 2, so the text is x2, 2 * 1.25 is stored as 250 at scale 2, and the date is two
  // days after January 1st.
  EXPECT_EQ(value_text(*batch, 2, test::LibraryCtx()),
            "{a: 1i8, b: 2u8, c: 3i64, d: 1.5f64, e: \"x2\", f: true, g: decimal128(250, precision=10, scale=2), "
            "h: 2024-01-03, k: 2024-01-01T00:00:00Z, l: [2i32, null], m: {p: 2i64, q: \"r\"}, n: \"ok\", o: null}");
}

// Schema conversion and batch import must each refuse the type themselves, and each has its own
// message.
TEST(DuckDbArrowImport, TypesWithoutALogicalTypeAreRefusedByName) {
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  const ArrowSession session;
  const struct {
    std::string sql;
    std::string error;
  } cases[] = {
      {"SELECT INTERVAL 1 DAY AS x", "Other error: Arrow data type not supported: Interval(MonthDayNano)"},
      {"SELECT MAP {'a': 1} AS x", "Other error: Arrow data type not supported: Map("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TarnelResult<duckdb_test::Batches> read = duckdb_test::read_arrow(con, c.sql);
    // The export from DuckDB has to succeed, so that the refusals below come from our side.
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    TarnelResult<DType> dtype = dtype_from_arrow_schema(session, read->schema.fields());
    ASSERT_FALSE(dtype.ok());
    EXPECT_TRUE(dtype.error().to_string().starts_with(c.error)) << dtype.error().to_string();
    // Passes the Arrow fields directly and does not need the failed type above, so the import has
    // to notice the unsupported type without help.
    TarnelResult<ArrayRef> batch = session.import_record_batch(read->batches[0], read->schema.fields());
    ASSERT_FALSE(batch.ok());
    EXPECT_TRUE(batch.error().to_string().starts_with("Other error: Array encoding not implemented for Arrow data type"))
        << batch.error().to_string();
  }
}

}  // namespace
}  // namespace tarnel
