// Parquet files written by DuckDB, converted by the built `tn`, read back
// through the layout readers and compared with DuckDB's own reading of the
// Parquet file, row for row (row order included).
#include <gtest/gtest.h>

#include <duckdb.hpp>
#include <duckdb/common/arrow/result_arrow_wrapper.hpp>
#include <duckdb/function/table/arrow.hpp>

#include "tarnel/testing/duckdb_arrow.hpp"
#include "tarnel/testing/duckdb_table_of_array.hpp"

#include <filesystem>

#include "duckdb_fixture.hpp"
#include "open_file.hpp"
#include "run_tn.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/layout/layout_reader.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// One conversion to check. DuckDB evaluates `select` once, into a Parquet file, and both readings
// start from that file, so a query may hold random values such as gen_random_uuid().
struct RoundTripCase {
  const char* name;
  std::string select;
  // Handed to write_parquet beside the query, as "ROW_GROUP_SIZE 4096"; empty leaves the row
  // groups at the writer's default size.
  std::string options = "";
  // A query over {t} whose answer must be the same for both readings.
  std::string same_answer = "";
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a case; without it a
// listing or a failure would show the bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

using tarnel::test::count;

// Each case gets its own directory, runtime and session. The session is declared after the runtime
// whose handle it is given, so it is destroyed first.
class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("roundtrip");
    session_ = make_program_session();
    // The test blocks on this same runtime's handle later, so the session's work and the waiting
    // share one runtime.
    with_runtime(session_, runtime_.handle());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  Runtime runtime_;
  // Only a placeholder until SetUp assigns the program's own session.
  TarnelSession session_ = TarnelSession::empty();
};

// The steps run in order: write the Parquet file, convert it in a child process, read the result
// in this process, then let DuckDB compare the two tables. Steps that later ones depend on use
// ASSERT, so a failed conversion is not followed by errors about a file that does not exist.
TEST_P(RoundTrip, ConvertedFileReadsBackAsDuckDbReadsTheParquet) {
  const RoundTripCase& c = GetParam();
  const std::string parquet = dir_ + "/data.parquet";
  write_parquet(parquet, c.select, c.options);
  // No output path is given: the result is expected beside the input, as data.tarnel. With -q a
  // successful run must leave both output streams empty.
  TnRun convert = run_tn({"convert", "-q", parquet});
  ASSERT_EQ(convert.status, 0) << convert.err;
  EXPECT_EQ(convert.err, "");
  EXPECT_EQ(convert.out, "");

  auto file = open_tarnel_file(session_, dir_ + "/data.tarnel");
  ASSERT_TRUE(file.ok()) << file.error().to_string();
  auto reader = file->layout_reader();
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  const uint64_t rows = file->row_count();
  // The full range {0, rows}, the root expression and an all-true mask ask for every row and every
  // column. The result is still pending work, which block_on below drives to its end.
  auto projection = (*reader)->evaluate_projection({0, rows}, root(), MaskFuture::new_true(rows));
  ASSERT_TRUE(projection.ok()) << projection.error().to_string();
  TarnelResult<ArrayRef> array = block_on(runtime_.handle(), std::move(projection).value());
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  // Checked before the table is built, so a short read shows up as a wrong length and not as many
  // differing rows.
  ASSERT_EQ(array->len(), rows);

  // Our reading, as an Arrow stream of one batch, becomes DuckDB's table `readback`.
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  const TarnelResult<void> readback = test::create_duckdb_table(con, session_, *array, "readback");
  ASSERT_TRUE(readback.ok()) << readback.error().to_string();
  // Read from the Parquet file and not made by running the query again, which would draw new
  // random UUIDs.
  ASSERT_FALSE(con.Query("CREATE TABLE original AS SELECT * FROM read_parquet('" + parquet + "')")->HasError());

  // Compared on its own so that missing or extra rows are reported as two plain counts.
  EXPECT_EQ(count(con, "SELECT count(*) FROM readback"), count(con, "SELECT count(*) FROM original"));
  // Row numbers make the comparison positional; EXCEPT ALL both ways compares every value.
  const std::string ours = "SELECT row_number() OVER () AS rn, * FROM readback";
  // With no ORDER BY in the window, the numbers follow the order in which DuckDB scans the table.
  // They also make equal rows distinct, so two swapped rows with different values count as
  // differences.
  const std::string theirs = "SELECT row_number() OVER () AS rn, * FROM original";
  // One direction is not enough: if the readback were only the first 10 of 12 rows, this count
  // would be 0 and the opposite one 2. A single changed value gives 1 in both.
  EXPECT_EQ(count(con, "SELECT count(*) FROM (" + ours + " EXCEPT ALL " + theirs + ")"), 0);
  EXPECT_EQ(count(con, "SELECT count(*) FROM (" + theirs + " EXCEPT ALL " + ours + ")"), 0);
  // For differences that EXCEPT ALL cannot see, because it treats the two values as equal.
  if (!c.same_answer.empty()) {
    // Replaces only the first {t}, three characters long. A query without it makes find return
    // npos, and replace then throws std::out_of_range.
    auto on = [&](const std::string& table) {
      std::string sql = c.same_answer;
      sql.replace(sql.find("{t}"), 3, table);
      return count(con, sql);
    };
    EXPECT_EQ(on("readback"), on("original")) << c.same_answer;
  }
}

// A query of 150 columns over 300 rows that cycles through an integer sum, a string and a
// division: it starts with "i + 0 AS c0", "'v' || (i * 1) AS c1", "i / 2.0 AS c2". The division
// takes only columns with c % 3 == 2, so its divisor is at least 2 and never zero.
std::string many_columns() {
  std::string select = "SELECT ";
  for (int c = 0; c < 150; ++c) {
    if (c > 0) select += ", ";
    select += c % 3 == 0   ? "i + " + std::to_string(c) + " AS c" + std::to_string(c)
              : c % 3 == 1 ? "'v' || (i * " + std::to_string(c) + ") AS c" + std::to_string(c)
                           : "i / " + std::to_string(c) + ".0 AS c" + std::to_string(c);
  }
  return select + " FROM range(300) t(i)";
}

// The function at the end turns each case's name into the test's suffix, so names must be unique
// and hold only letters, digits and underscores. Integers appends the smallest and largest value
// of each type to ordinary rows. In Floats the extra query packs two counts into one number: at
// most 9000 rows can be NaN, so weighting the sign count by 100000 keeps the two apart.
INSTANTIATE_TEST_SUITE_P(
    Types, RoundTrip,
    ::testing::Values(
        RoundTripCase{"Integers",
                      "SELECT (i % 128)::TINYINT AS i8, (i - 20000)::SMALLINT AS i16, (i * 99991)::INTEGER AS i32, "
                      "(i * 1000000000007)::BIGINT AS i64, (i % 256)::UTINYINT AS u8, i::USMALLINT AS u16, "
                      "(i * 99991)::UINTEGER AS u32, (i * 1000000000007)::UBIGINT AS u64 FROM range(20000) t(i) "
                      "UNION ALL SELECT -128, -32768, -2147483648, -9223372036854775808, 0, 0, 0, 0 "
                      "UNION ALL SELECT 127, 32767, 2147483647, 9223372036854775807, 255, 65535, 4294967295, "
                      "18446744073709551615"},
        RoundTripCase{"Floats",
                      "SELECT (i / 7)::FLOAT AS f32, CASE i % 6 WHEN 0 THEN 'NaN'::DOUBLE WHEN 1 THEN -0.0 "
                      "WHEN 2 THEN 0.0 WHEN 3 THEN 'inf'::DOUBLE WHEN 4 THEN '-inf'::DOUBLE ELSE i * 1e300 END AS f64 "
                      "FROM range(9000) t(i)",
                      "",
                      // EXCEPT takes -0.0 for 0.0: count the signs on their own.
                      "SELECT count(*) FILTER (WHERE signbit(f64)) * 100000 + count(*) FILTER (WHERE isnan(f64)) "
                      "FROM {t}"},
        RoundTripCase{"StringsAndBinary",
                      "SELECT CASE WHEN i % 3 = 0 THEN '' ELSE 'text ' || i || repeat('é', i % 20) END AS s, "
                      "('blob' || i)::BLOB AS b, repeat('long string ', i % 5) AS l FROM range(10000) t(i)"},
        RoundTripCase{"DecimalsDatesTimestampsBools",
                      "SELECT (i / 100)::DECIMAL(4, 2) AS d4, (i * 7.125)::DECIMAL(18, 3) AS d18, "
                      "(i * 1000.5)::DECIMAL(38, 10) AS d38, DATE '1970-01-01' + (i - 5000)::INTEGER AS day, "
                      "TIMESTAMP '2020-01-01' + to_microseconds(i * 1234567) AS ts, "
                      "(TIMESTAMP '2020-01-01' + to_seconds(i))::TIMESTAMP_S AS ts_s, "
                      "(TIMESTAMP '2020-01-01' + to_milliseconds(i))::TIMESTAMP_MS AS ts_ms, "
                      "i % 2 = 0 AS flag FROM range(10000) t(i)"},
        RoundTripCase{"ListsAndStructs",
                      "SELECT CASE WHEN i % 5 = 0 THEN NULL ELSE range(i % 4)::INTEGER[] END AS xs, "
                      "{'a': i, 'b': CASE WHEN i % 2 = 0 THEN NULL ELSE 'b' || i END} AS s, "
                      "[{'k': i}] AS ls FROM range(5000) t(i)"},
        // DuckDB announces UUIDs as string views but writes them as offset strings.
        RoundTripCase{"UuidsTimesEnumsArrays",
                      "SELECT CASE WHEN i % 4 = 0 THEN NULL ELSE gen_random_uuid() END AS u, "
                      "[gen_random_uuid(), NULL] AS lu, {'id': gen_random_uuid()} AS su, "
                      "TIME '00:00:00' + to_microseconds(i * 7654321) AS t, "
                      "(TIMESTAMP '1960-01-01' + to_microseconds(i * 1234567))::TIMESTAMP_NS AS ts_ns, "
                      "(TIMESTAMP '2020-01-01' + to_seconds(i))::TIMESTAMPTZ AS tz, "
                      "(['red', 'green', 'blue'])[i % 3 + 1]::ENUM('red', 'green', 'blue') AS colour, "
                      "[i, i + 1, i + 2]::INTEGER[3] AS triple FROM range(5000) t(i)"},
        RoundTripCase{"Nulls",
                      "SELECT CASE WHEN i % 2 = 0 THEN NULL ELSE i END AS half, NULL::INTEGER AS none, "
                      "CASE WHEN i % 3 = 0 THEN NULL ELSE 'x' || i END AS s FROM range(9000) t(i)"},
        RoundTripCase{"ZeroRows", "SELECT i AS n, 'x' AS s FROM range(0) t(i)"},
        RoundTripCase{"OneRow", "SELECT 42 AS n, 'only' AS s"},
        RoundTripCase{"RowGroupsNotMultiplesOf8192", "SELECT i AS n, i * 0.5 AS h FROM range(30001) t(i)",
                      "ROW_GROUP_SIZE 10240"},
        // Enough row groups for several ranges read side by side.
        RoundTripCase{"ManyRowGroups", "SELECT i AS n, 'v' || (i % 977) AS s FROM range(150000) t(i)",
                      "ROW_GROUP_SIZE 4096"},
        RoundTripCase{"ManyColumns", many_columns()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnel::tui::testing
