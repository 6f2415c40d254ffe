// Every DuckDB type as a COPY to a Tarnel file and `tn convert` of DuckDB's
// Parquet file store it, read back through `tn`: each value is DuckDB's own
// text of it in its stored type (BIT, BIGNUM, UUID, ENUM and TIME_NS as their
// text, TIME WITH TIME ZONE as the UTC time of its instant, UHUGEINT as a
// decimal), at the top level and inside lists, arrays and structs; never
// DuckDB's internal bytes. A type no Tarnel type holds, and a value past
// what its stored type holds, fail the COPY with one line naming the column.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// More than one batch of 8,192 rows: DuckDB's chunks are split between two.
constexpr int kRows = 10000;

struct StoredCase {
  const char* name;   // of the column
  std::string value;  // of row `i`
  std::string type;   // of the column as `tn` reads the COPY's file
  // DuckDB's text of the stored value of `{x}`, from the value itself and
  // from DuckDB's reading of the Parquet file.
  std::string stored = "{x}::VARCHAR";
};

// The UTC time of the instant a TIME WITH TIME ZONE names.
std::string utc_time(const std::string& x) {
  return "(" + x + "::TIME - to_seconds(extract('timezone' FROM " + x + ")))";
}

// A time of day with one of four offsets, the widest among them.
const std::string kTimeTz =
    "((TIME '00:00:00' + to_seconds((i * 7919) % 86400))::VARCHAR || ['+05', '-03:30', '+00', '+15:59'][i % 4 + 1])"
    "::TIMETZ";

const std::vector<StoredCase> kCases = {
    {"bool", "CASE WHEN i % 7 = 0 THEN NULL ELSE i % 3 = 0 END", "BOOLEAN"},
    {"i8", "(i % 256 - 128)::TINYINT", "TINYINT"},
    {"i16", "(i * 6 - 30000)::SMALLINT", "SMALLINT"},
    {"i32", "(hash(i) % 2000000000)::INTEGER - 1000000000", "INTEGER"},
    {"i64", "(hash(i) >> 1)::BIGINT - 4611686018427387904", "BIGINT"},
    {"u8", "(i % 256)::UTINYINT", "UTINYINT"},
    {"u16", "(i * 6)::USMALLINT", "USMALLINT"},
    {"u32", "(hash(i) % 4000000000)::UINTEGER", "UINTEGER"},
    {"u64", "hash(i)", "UBIGINT"},
    {"huge", "(i - 5000)::HUGEINT * 10000000000000000000000000000000000::HUGEINT", "DECIMAL(38,0)"},
    {"uhuge", "i::UHUGEINT * 9999999999999999999999999999999999::UHUGEINT", "DECIMAL(38,0)"},
    {"f32", "(i / 7)::FLOAT", "FLOAT"},
    {"f64", "CASE i % 4 WHEN 0 THEN 'NaN'::DOUBLE WHEN 1 THEN -0.0 ELSE i * 1e300 END", "DOUBLE"},
    {"d4", "(i % 10000 / 100)::DECIMAL(4, 2)", "DECIMAL(4,2)"},
    {"d18", "(i * 7.125)::DECIMAL(18, 3)", "DECIMAL(18,3)"},
    {"d38", "(hash(i) % 1000000000000000)::DECIMAL(38, 10)", "DECIMAL(38,10)"},
    {"text", "CASE WHEN i % 5 = 0 THEN NULL ELSE 'é' || repeat('x', i % 30) END", "VARCHAR"},
    {"json", "('{\"n\": ' || i || '}')::JSON", "VARCHAR"},
    {"bytes", "('blob' || repeat('-', i % 20))::BLOB", "BLOB"},
    // A value longer than a dictionary may hold, in a column dictionaries take.
    {"long_text", "CASE WHEN i = 100 THEN repeat('y', 1100000) ELSE (i % 3)::VARCHAR END", "VARCHAR"},
    {"day", "CASE WHEN i = 1 THEN 'infinity'::DATE ELSE DATE '1970-01-01' + (i - 5000)::INTEGER END", "DATE"},
    {"clock", "TIME '00:00:00' + to_microseconds(i * 7654321)", "TIME"},
    {"ts_s", "(TIMESTAMP '2020-01-01' + to_seconds(i))::TIMESTAMP_S", "TIMESTAMP_S"},
    {"ts_ms", "(TIMESTAMP '2020-01-01' + to_milliseconds(i * 37))::TIMESTAMP_MS", "TIMESTAMP_MS"},
    {"ts_us", "TIMESTAMP '1960-01-01' + to_microseconds(i * 1234567)", "TIMESTAMP"},
    {"ts_ns", "make_timestamp_ns(1700000000000000000 + i * 123456789)", "TIMESTAMP_NS"},
    {"ts_tz", "(TIMESTAMP '2020-01-01' + to_seconds(i * 61))::TIMESTAMPTZ", "TIMESTAMP WITH TIME ZONE"},
    {"ints", "CASE WHEN i % 5 = 0 THEN NULL ELSE range(i % 4)::INTEGER[] END", "INTEGER[]"},
    {"triple", "[i, i + 1, i + 2]::INTEGER[3]", "INTEGER[3]"},
    {"pair", "{'a': i, 'b': CASE WHEN i % 2 = 0 THEN NULL ELSE 'b' || i END}", "STRUCT(a BIGINT, b VARCHAR)"},
    // Stored in another type.
    {"uuid", "CASE WHEN i % 4 = 0 THEN NULL ELSE md5(i::VARCHAR)::UUID END", "VARCHAR"},
    {"bits", "CASE WHEN i % 5 = 0 THEN NULL ELSE ('1' || repeat('01', i % 40))::BIT END", "VARCHAR"},
    {"bignum", "(CASE WHEN i % 2 = 0 THEN '-' ELSE '' END || i || repeat('7', i % 50))::BIGNUM", "VARCHAR"},
    {"colour", "(['red', 'green', 'blue'])[i % 3 + 1]::ENUM('red', 'green', 'blue')", "VARCHAR"},
    {"clock_ns", "('12:00:00.' || lpad((i * 123457 % 1000000000)::VARCHAR, 9, '0'))::TIME_NS", "VARCHAR"},
    {"clock_tz", "CASE WHEN i % 7 = 0 THEN NULL ELSE " + kTimeTz + " END", "TIME", utc_time("{x}") + "::VARCHAR"},
    // The day's edges: the end of a day, the widest offsets both ways.
    {"clock_tz_edges",
     "(['24:00:00+00', '24:00:00-15:59:59', '00:00:00+15:59:59', '23:59:59.999999-15:59:59', "
     "'00:00:00-15:59:59'])[i % 5 + 1]::TIMETZ",
     "TIME", utc_time("{x}") + "::VARCHAR"},
    // Nested.
    {"list_bits", "[('1' || repeat('0', i % 9))::BIT, NULL, '0'::BIT]", "VARCHAR[]"},
    {"array_bits", "[('1' || repeat('0', i % 9))::BIT, '11'::BIT]::BIT[2]", "VARCHAR[2]"},
    {"list_colours", "[(['red', 'blue'])[i % 2 + 1]::ENUM('red', 'blue')]", "VARCHAR[]"},
    {"with_tz", "{'t': " + kTimeTz + ", 'id': md5(i::VARCHAR)::UUID}", "STRUCT(t TIME, id VARCHAR)",
     "{'t': " + utc_time("{x}.t") + ", 'id': {x}.id}::VARCHAR"},
    {"with_bignums", "{'n': [(i || repeat('9', i % 40))::BIGNUM], 'k': i}", "STRUCT(n VARCHAR[], k BIGINT)"},
    // Lists whose lists hold no rows: their values' appends are of none.
    {"empty_lists", "CASE WHEN i % 2 = 0 THEN NULL ELSE []::INTEGER[][] END", "INTEGER[][]"},
    {"empty_struct_lists", "[]::STRUCT(s VARCHAR[], b BLOB[])[]", "STRUCT(s VARCHAR[], b BLOB[])[]"},
};

std::string column_sql(const std::string& pattern, const std::string& name) {
  std::string sql = pattern;
  replace_all(sql, "{x}", name);
  return sql;
}

// The column's rows as one text (the first few, then a hash of them all),
// of `stored` over `name`, or of the column as it is read.
std::string rows_sql(const std::string& text) {
  const std::string each = "coalesce(" + text + ", 'NULL')";
  return "string_agg(" + each + ", '|' ORDER BY i) FILTER (WHERE i < 6) || ' ' || md5(string_agg(" + each +
         ", '|' ORDER BY i))";
}

std::string select_sql() {
  std::string select = "SELECT i";
  for (const StoredCase& c : kCases) select += ", " + c.value + " AS " + c.name;
  return select + " FROM range(" + std::to_string(kRows) + ") t(i)";
}

// `tn query` over `file` in `dir`: the one row's text of each column.
std::vector<std::string> tn_row(const std::string& dir, const std::string& file, const std::string& sql) {
  TnRun query = run_tn({"query", file, "-s", sql}, dir);
  EXPECT_EQ(query.status, 0) << query.err;
  std::vector<std::string> row;
  if (query.status != 0) return row;
  const nlohmann::json document = nlohmann::json::parse(query.out);
  for (const StoredCase& c : kCases) row.push_back(document.at("rows").at(0).at(c.name).get<std::string>());
  return row;
}

// Each column of `file` in `dir` as `tn` reads it, beside DuckDB's text of
// its stored values from `source` (the rows, or the Parquet file); with the
// type `tn` reads it as when `typed`.
void expect_stored(const ParquetParity& duckdb, const std::string& source, const std::string& dir,
                   const std::string& file, bool typed) {
  std::string read = "SELECT 1";
  std::string expected = "SELECT 1";
  for (const StoredCase& c : kCases) {
    const std::string name = c.name;
    read += ", " + (typed ? "any_value(typeof(" + name + ")) || ' ' || " : "") + rows_sql(name + "::VARCHAR") +
            " AS " + name;
    expected += ", " + (typed ? sql_literal(c.type) + " || ' ' || " : "") + rows_sql(column_sql(c.stored, name)) +
                " AS " + name;
  }
  const std::vector<std::vector<std::string>> answer = duckdb.duckdb_rows(expected + " FROM " + source);
  ASSERT_EQ(answer.size(), 1u);
  const std::vector<std::string> stored = tn_row(dir, file, read + " FROM data");
  ASSERT_EQ(stored.size(), kCases.size());
  for (size_t i = 0; i < kCases.size(); ++i) EXPECT_EQ(stored[i], answer[0][i + 1]) << kCases[i].name;
}

class StoredTypes : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fs::canonical(make_scratch_dir("stored-types")).string(); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(StoredTypes, ACopyStoresEachValueAsDuckDbWritesItsStoredType) {
  convert_in(dir_, "any", "SELECT 1 AS one");
  const TnRun copy = run_tn(
      {"query", "any.tarnel", "--sql", "COPY (" + select_sql() + ") TO 'copy.tarnel' (FORMAT tarnel)"}, dir_);
  ASSERT_EQ(copy.status, 0) << copy.err;
  expect_stored(ParquetParity(""), "(" + select_sql() + ")", dir_, "copy.tarnel", true);
}

TEST_F(StoredTypes, AConvertStoresEachValueAsDuckDbReadsTheParquetFile) {
  write_parquet(dir_ + "/source.parquet", select_sql());
  const ParquetParity parquet(dir_ + "/source.parquet");
  ASSERT_TRUE(parquet.convert_into(dir_ + "/convert", "btrblocks"));
  expect_stored(parquet, "read_parquet(" + sql_literal(parquet.parquet()) + ")", dir_ + "/convert", "data.tarnel",
                false);
}

struct RefusedCase {
  const char* name;
  std::string select;
  std::string cause;  // as the error line holds it
};

TEST_F(StoredTypes, ACopyOfWhatNoTarnelTypeHoldsFailsNamingTheColumn) {
  const RefusedCase cases[] = {
      {"union", "SELECT union_value(k := i::INTEGER)::UNION(k INTEGER, s VARCHAR) AS u FROM range(3) t(i)",
       "Column \"u\" is of type UNION(k INTEGER, s VARCHAR), which no Tarnel type holds"},
      {"variant", "SELECT 1 AS one, i::VARIANT AS \"odd \"\"name\"\"\" FROM range(3) t(i)",
       "Column \"odd \\\"name\\\"\" is of type VARIANT, which no Tarnel type holds"},
      {"union in a list", "SELECT [union_value(k := 1)] AS us",
       "Column \"us[]\" is of type UNION(k INTEGER), which no Tarnel type holds"},
      {"uhugeint past 38 digits",
       "SELECT i, 170141183460469231731687303715884105727::UHUGEINT + i::UHUGEINT AS big FROM range(3) t(i)",
       "While writing column \"big\": Other error: Could not cast value 170141183460469231731687303715884105727 to "
       "DECIMAL(38,0)"},
      {"hugeint past 38 digits", "SELECT -170141183460469231731687303715884105727::HUGEINT AS big",
       "While writing column \"big\": "},
  };
  convert_in(dir_, "any", "SELECT 1 AS one");
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TnRun run =
        run_tn({"query", "any.tarnel", "--sql", "COPY (" + c.select + ") TO 'copy.tarnel' (FORMAT tarnel)"}, dir_);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
    EXPECT_FALSE(fs::exists(dir_ + "/copy.tarnel"));
    EXPECT_FALSE(holds_temporary_of(dir_, "copy.tarnel"));
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
