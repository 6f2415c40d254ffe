// `tn query` over a file converted from Parquet, byte for byte: the document's
// field and member order, how each kind of value prints, and every way a
// query fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "terminal_output.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// One row of the QueryCases table. The file name is taken relative to the directory the program
// runs in, and a case fills either the document or the error text and leaves the other empty.
struct QueryCase {
  const char* name;
  std::string file;
  std::string sql;
  // The document in compact form (printed pretty), or "" when nothing is printed.
  std::string out;
  // "{dir}" stands for the absolute path of the directory holding the files.
  std::string err;
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// QueryCase; without it a failing case would be shown as raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class QueryCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Resolves symbolic links, so that the path put in place of "{dir}" is the one absolute
    // spelling of a directory that could otherwise be spelled in two ways.
    dir_ = fs::canonical(make_scratch_dir("query")).string();
    // Four rows, i from 0 to 3: x runs 0.0, 1.5, 3.0, 4.5, s is null, v1, null, v3, and t moves on
    // one hour per row. Later cases rely on this, such as max(s) being v3 and the cast of s
    // failing on v1.
    write_parquet(dir_ + "/data.parquet",
                  "SELECT i::BIGINT AS id, (i * 1.5)::DOUBLE AS x, CASE WHEN i % 2 = 1 THEN 'v' || i END AS s, "
                  "TIMESTAMP '2024-01-01' + to_hours(i) AS t FROM range(4) r(i)");
    TnRun convert = run_tn({"convert", "-q", "data.parquet"}, dir_);
    ASSERT_EQ(convert.status, 0) << convert.err;
    // Any name serves: the file is read whatever its extension.
    fs::copy_file(dir_ + "/data.tarnel", dir_ + "/data.bin");
    // The byte 0xFF cannot occur in UTF-8. The contents are a proper Tarnel file, so the
    // PathNotUtf8 case can fail on the name alone.
    fs::copy_file(dir_ + "/data.tarnel", dir_ + "/\xff.tarnel");
    // The letter z is byte 122, hence the four 122s in the message the NotTarnel case expects. The
    // temporary stream closes at the end of the statement, so the file is complete before a test
    // opens it.
    std::ofstream(dir_ + "/garbage.tarnel") << std::string(64, 'z');
    // Needs data.tarnel from the conversion above as the file to open. Row 0 becomes a = [0,1], l
    // = [[0],null] and row 1 a = [1,2], l = [[1],null], which FixedSizeListsOfAFileAsArrays reads
    // back.
    TnRun arrays = run_tn({"query", "data.tarnel", "-s",
                           "COPY (SELECT [i, i + 1]::INT[2] AS a, [[i], NULL]::INT[][2] AS l FROM range(2) t(i)) "
                           "TO 'arrays.tarnel' (FORMAT tarnel)"},
                          dir_);
    ASSERT_EQ(arrays.status, 0) << arrays.err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static TnRun query(const std::string& file, const std::string& sql) { return run_tn({"query", file, "-s", sql}, dir_); }
  static std::string expand(std::string text) {
    // Replaces the marker's 5 characters and searches again from the front, so the loop ends on
    // the condition that dir_ does not contain the marker itself.
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir_);
    return text;
  }

  static std::string dir_;
};

// One string serves both QueryCommand and QueryCases, which inherits it; the setup of each suite
// assigns it anew.
std::string QueryCommand::dir_;

// Fields follow the column order id, x, s, t, while the members of a row are sorted by name.
// Timestamps print as microseconds since 1970, so the second row, one hour later, is 3,600,000,000
// larger. total_rows counts the two rows LIMIT lets through, not the four in the file.
TEST_F(QueryCommand, DocumentOfTheFileColumns) {
  TnRun run = query("data.tarnel", "SELECT * FROM data ORDER BY id LIMIT 2");
  // Spelled out in full, so that indentation and the final newline are checked too. The json
  // delimiter is needed because "Timestamp(µs)" holds a parenthesis followed by a quote, which
  // would end a plain raw string.
  const std::string expected = R"json({
  "schema": {
    "fields": [
      {
        "name": "id",
        "dtype": "Int64",
        "nullable": true
      },
      {
        "name": "x",
        "dtype": "Float64",
        "nullable": true
      },
      {
        "name": "s",
        "dtype": "Utf8",
        "nullable": true
      },
      {
        "name": "t",
        "dtype": "Timestamp(µs)",
        "nullable": true
      }
    ]
  },
  "total_rows": 2,
  "rows": [
    {
      "id": 0,
      "s": null,
      "t": 1704067200000000,
      "x": 0.0
    },
    {
      "id": 1,
      "s": "v1",
      "t": 1704070800000000,
      "x": 1.5
    }
  ]
}
)json";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The ids run from 0 to 3, so the filter lets no row through. The selected column is then missing
// from the schema as well, and the run still ends with status 0.
TEST_F(QueryCommand, EmptyResultHasNoBatchesAndSoNoFields) {
  TnRun run = query("data.tarnel", "SELECT id FROM data WHERE id < 0");
  EXPECT_EQ(run.out, "{\n  \"schema\": {\n    \"fields\": []\n  },\n  \"total_rows\": 0,\n  \"rows\": []\n}\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(QueryCommand, TimerReportsTheStepsOnStandardErrorOnly) {
  const std::string sql = "SELECT sum(id) AS s FROM data";
  TnRun plain = query("data.tarnel", sql);
  TnRun timed = run_tn({"query", "data.tarnel", "-s", sql, "--timer"}, dir_);
  EXPECT_EQ(timed.status, 0);
  EXPECT_EQ(timed.out, plain.out);
  EXPECT_EQ(plain.err, "");
  // regex_match must cover the whole text, newline included, so a second line on standard error
  // would fail here. The figures vary between runs, so their form alone is checked.
  const std::regex line(R"(Run Time \(s\): set-up [0-9.]+ open [0-9.]+ query [0-9.]+ output [0-9.]+ total [0-9.]+\n)");
  EXPECT_TRUE(std::regex_match(timed.err, line)) << timed.err;
  // A failing query reports its error and no times.
  TnRun failed = run_tn({"query", "data.tarnel", "-s", "SELEC 1", "--timer"}, dir_);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.find("Run Time"), std::string::npos) << failed.err;
}

// GoogleTest treats this as a suite of its own, so the inherited setup and teardown run again for
// it and the files are made anew.
class QueryCases : public QueryCommand, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryCases, PrintsAndEndsExactly) {
  const QueryCase& c = GetParam();
  TnRun run = query(c.file, c.sql);
  // Turns the table's compact text into the two-space form the program prints. ordered_json keeps
  // the members as written; plain nlohmann::json would sort them and put rows before schema.
  EXPECT_EQ(run.out, c.out.empty() ? "" : nlohmann::ordered_json::parse(c.out).dump(2) + "\n");
  EXPECT_EQ(run.err, expand(c.err));
  EXPECT_EQ(run.status, c.status);
}

// The compiler joins neighbouring literals, so both arguments must be string literals, and they go
// in without JSON escaping.
#define FIELD(name, type) R"({"name":")" name R"(","dtype":")" type R"(","nullable":true})"
// The # turns count into text, so it must be written as a plain number and agree with the objects
// in rows. DOCUMENT("", "", 0) gives {"schema":{"fields":[]},"total_rows":0,"rows":[]}.
#define DOCUMENT(fields, rows, count) R"({"schema":{"fields":[)" fields R"(]},"total_rows":)" #count R"(,"rows":[)" rows "]}"

// NaN and infinities print as null because JSON has no number for them, and 0.1 as FLOAT shows the
// digits of its value widened to double. Decimals are strings padded to their scale, so 0 with
// scale 3 is "0.000". Dates count days and timestamps their own unit: one second is 1000000 in µs
// and 1000000000 in ns. Times, intervals, maps, enums and UHUGEINT print their type text in angle
// brackets, yet a null among them stays null.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryCases,
    ::testing::Values(
        QueryCase{"FieldsInColumnOrderMembersByName", "data.tarnel", "SELECT 2 AS b, 1 AS a FROM data LIMIT 1",
                  DOCUMENT(FIELD("b", "Int32") "," FIELD("a", "Int32"), R"({"a":1,"b":2})", 1), "", 0},
        QueryCase{"LaterColumnOfOneNameWins", "data.tarnel", "SELECT 1 AS x, 2 AS x FROM data LIMIT 1",
                  DOCUMENT(FIELD("x", "Int32") "," FIELD("x", "Int32"), R"({"x":2})", 1), "", 0},
        QueryCase{"Floats", "data.tarnel",
                  "SELECT 0.1::FLOAT AS f, 'nan'::DOUBLE AS nan, '-inf'::DOUBLE AS inf, -0.0::DOUBLE AS z, "
                  "2.5e300 AS big, 1.0::DOUBLE AS one",
                  DOCUMENT(FIELD("f", "Float32") "," FIELD("nan", "Float64") "," FIELD("inf", "Float64") "," FIELD(
                               "z", "Float64") "," FIELD("big", "Float64") "," FIELD("one", "Float64"),
                           R"({"big":2.5e+300,"f":0.10000000149011612,"inf":null,"nan":null,"one":1.0,"z":-0.0})", 1),
                  "", 0},
        QueryCase{"BlobsAsHex", "data.tarnel", "SELECT '\\x00\\xAB'::BLOB AS b, ''::BLOB AS e",
                  DOCUMENT(FIELD("b", "Binary") "," FIELD("e", "Binary"), R"({"b":"00ab","e":""})", 1), "", 0},
        QueryCase{"DecimalsAsText", "data.tarnel",
                  "SELECT 123.45::DECIMAL(10, 2) AS d, -0.005::DECIMAL(10, 3) AS n, 7::DECIMAL(38, 0) AS w",
                  DOCUMENT(FIELD("d", "Decimal128(10, 2)") "," FIELD("n", "Decimal128(10, 3)") "," FIELD(
                               "w", "Decimal128(38, 0)"),
                           R"({"d":"123.45","n":"-0.005","w":"7"})", 1),
                  "", 0},
        QueryCase{"DecimalsAsWideAsTheirScale", "data.tarnel",
                  "SELECT 0.5::DECIMAL(1, 1) AS a, -0.05::DECIMAL(2, 2) AS b, 0::DECIMAL(3, 3) AS c, "
                  "[0.25::DECIMAL(2, 2)] AS l",
                  DOCUMENT(FIELD("a", "Decimal128(1, 1)") "," FIELD("b", "Decimal128(2, 2)") "," FIELD(
                               "c", "Decimal128(3, 3)") "," FIELD("l", "List(Decimal128(2, 2), field: 'l')"),
                           R"({"a":"0.5","b":"-0.05","c":"0.000","l":["0.25"]})", 1),
                  "", 0},
        QueryCase{"DatesTimesIntervals", "data.tarnel",
                  "SELECT DATE '1970-01-04' AS d, TIME '01:02:03' AS tm, TIMESTAMP '1970-01-01 00:00:01' AS ts, "
                  "TIMESTAMP_NS '1970-01-01 00:00:01' AS ns, INTERVAL 1 DAY AS i",
                  DOCUMENT(FIELD("d", "Date32") "," FIELD("tm", "Time64(µs)") "," FIELD("ts", "Timestamp(µs)") "," FIELD(
                               "ns", "Timestamp(ns)") "," FIELD("i", "Interval(MonthDayNano)"),
                           R"json({"d":3,"i":"<Interval(MonthDayNano)>","ns":1000000000,"tm":"<Time64(µs)>","ts":1000000})json",
                           1),
                  "", 0},
        QueryCase{"ListsAndStructs", "data.tarnel",
                  "SELECT [1, NULL, 3] AS l, []::INTEGER[] AS e, [[1], [2, 3]] AS n, {'b': 2, 'a': NULL} AS s",
                  DOCUMENT(FIELD("l", "List(Int32, field: 'l')") "," FIELD("e", "List(Int32, field: 'l')") "," FIELD(
                               "n", "List(List(Int32, field: 'l'), field: 'l')") "," FIELD("s", "Struct(b: Int32, a: Int32)"),
                           R"({"e":[],"l":[1,null,3],"n":[[1],[2,3]],"s":{"a":null,"b":2}})", 1),
                  "", 0},
        QueryCase{"NullsOfEveryKind", "data.tarnel",
                  "SELECT NULL::BLOB AS b, NULL::INTEGER[] AS l, NULL::TIME AS t, NULL::DECIMAL(4, 1) AS d",
                  DOCUMENT(FIELD("b", "Binary") "," FIELD("l", "List(Int32, field: 'l')") "," FIELD(
                               "t", "Time64(µs)") "," FIELD("d", "Decimal128(4, 1)"),
                           R"({"b":null,"d":null,"l":null,"t":null})", 1),
                  "", 0},
        // Arrays (fixed-size lists) print as lists do, nested and with nulls.
        QueryCase{"FixedSizeListsAsArrays", "data.tarnel",
                  "SELECT [1, 2]::INT[2] AS a, [NULL, 'x']::VARCHAR[2] AS s, [[1, 2], [3, 4]]::INT[2][2] AS n, "
                  "NULL::INT[2] AS z, [[5], NULL]::INT[][2] AS l",
                  DOCUMENT(FIELD("a", "FixedSizeList(2 x Int32, field: '')") "," FIELD(
                               "s", "FixedSizeList(2 x Utf8, field: '')") "," FIELD(
                               "n", "FixedSizeList(2 x FixedSizeList(2 x Int32, field: ''), field: '')") "," FIELD(
                               "z", "FixedSizeList(2 x Int32, field: '')") "," FIELD(
                               "l", "FixedSizeList(2 x List(Int32, field: 'l'), field: '')"),
                           R"({"a":[1,2],"l":[[5],null],"n":[[1,2],[3,4]],"s":[null,"x"],"z":null})", 1),
                  "", 0},
        QueryCase{"FixedSizeListsOfAFileAsArrays", "arrays.tarnel", "SELECT * FROM data",
                  DOCUMENT(FIELD("a", "FixedSizeList(2 x Int32, field: '')") "," FIELD(
                               "l", "FixedSizeList(2 x List(Int32, field: 'l'), field: '')"),
                           R"({"a":[0,1],"l":[[0],null]},{"a":[1,2],"l":[[1],null]})", 2),
                  "", 0},
        QueryCase{"OtherTypesAsTheirTypeText", "data.tarnel",
                  "SELECT MAP {'k': 1} AS m, NULL::MAP(VARCHAR, INT) AS n, 'a'::ENUM('a', 'b') AS e, "
                  "1::UHUGEINT AS u",
                  DOCUMENT(FIELD("m", "Map(entries: Struct(key: Utf8, value: Int32))") "," FIELD(
                               "n", "Map(entries: Struct(key: Utf8, value: Int32))") "," FIELD(
                               "e", "Dictionary(UInt8, Utf8)") "," FIELD("u", "FixedSizeBinary(16)"),
                           R"json({"e":"<Dictionary(UInt8, Utf8)>",)json"
                           R"json("m":"<Map(entries: Struct(key: Utf8, value: Int32))>","n":null,)json"
                           R"json("u":"<FixedSizeBinary(16)>"})json",
                           1),
                  "", 0},
        QueryCase{"NoRowsNoFields", "data.tarnel", "SELECT 1 AS x LIMIT 0", DOCUMENT("", "", 0), "", 0},
        QueryCase{"OtherExtensionRelativePath", "./data.bin", "SELECT count(*) AS n, max(s) AS m FROM data",
                  DOCUMENT(FIELD("n", "Int64") "," FIELD("m", "Utf8"), R"({"m":"v3","n":4})", 1), "", 0},
        QueryCase{"ParseError", "data.tarnel", "SELEC 1", "",
                  "Error: Other error: SQL error: Parser Error: syntax error at or near \"SELEC\": LINE 1: SELEC 1\n",
                  1},
        QueryCase{"UnknownTable", "data.tarnel", "SELECT * FROM other", "",
                  "Error: Other error: SQL error: Catalog Error: Table with name other does not exist! "
                  "Did you mean \"pg_attrdef\"? LINE 1: SELECT * FROM other\n",
                  1},
        QueryCase{"ExecutionError", "data.tarnel", "SELECT CAST(s AS INTEGER) FROM data", "",
                  "Error: Other error: Query execution error: Conversion Error: Could not convert string 'v1' to INT32 "
                  "when casting from source column s: LINE 1: SELECT CAST(s AS INTEGER) FROM data\n",
                  1},
        QueryCase{"NotTarnel", "garbage.tarnel", "SELECT 1", "",
                  "Error: Other error: Failed to infer schema: Failed to open Tarnel file {dir}/garbage.tarnel: "
                  "Other error: Malformed file, invalid magic bytes, got [122, 122, 122, 122]\n",
                  1},
        QueryCase{"PathNotUtf8", "\xff.tarnel", "SELECT 1", "", "Error: Other error: Path is not valid UTF-8\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

#undef FIELD
#undef DOCUMENT

// Strings of every kind of character, as keys and as values: JSON's
// escapes, the terminal controls JSON leaves raw as \u escapes, the rest of
// UTF-8 as it is.
TEST_F(QueryCommand, EscapesOfKeysAndValues) {
  // A quote inside a quoted SQL name is doubled, so the column name arrives as k, one quote, a
  // backslash, U+007F and U+0085. chr() takes code points: 8232 and 8233 are the line and
  // paragraph separators.
  TnRun run = query("data.tarnel", "SELECT 'q\"b\\' || chr(1) || chr(8) || chr(9) || chr(10) || chr(12) || chr(13) || "
                                   "chr(31) || chr(127) || chr(133) || chr(160) || chr(8232) || chr(8233) || 'é€😀' "
                                   "AS \"k\"\"\\\x7f\xc2\x85\"");
  nlohmann::ordered_json document;
  document["schema"]["fields"] = {{{"name", "k\"\\\x7f\xc2\x85"}, {"dtype", "Utf8"}, {"nullable", true}}};
  document["total_rows"] = 1;
  document["rows"] = {{{"k\"\\\x7f\xc2\x85", "q\"b\\\x01\b\t\n\f\r\x1f\x7f\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9é€😀"}}};
  EXPECT_EQ(run.out, json_document_text(document));
  // Spells out the expected bytes, so the escapes are pinned down without relying on
  // json_document_text. U+00A0 sits in a literal of its own because a raw string does not process
  // \x, and it must come out unescaped, unlike U+0085 before it and U+2028 after it.
  EXPECT_NE(run.out.find(R"("q\"b\\\u0001\b\t\n\f\r\u001f\u007f\u0085)" "\xc2\xa0" R"(\u2028\u2029é€😀")"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0) << run.err;
}

// A result of many of DuckDB's chunks of every kind of column, with nulls,
// escapes and values longer than the command's own buffer: the document as
// the JSON writer makes it of the same values.
TEST(QueryCommandLargeResult, EveryChunkAndBufferBoundaryKeepsTheBytes) {
  // With DuckDB's standard vector size of 2,048 rows this makes ten chunks, the last one partly
  // filled.
  constexpr int kRows = 20000;
  // Puts the long text in rows 1, 6001, 12001 and 18001, which fall into four different chunks;
  // the other rows hold null.
  constexpr int kLongEvery = 6000;
  constexpr size_t kLongChars = 600000;  // 1.2 MB of two-byte characters
  // The command must be given a file, but the statement takes its rows from range(), so a single
  // row is enough.
  const std::string dir = converted_scratch_dir("query_large", "t", "SELECT 1 AS one");
  const std::string sql =
      "SELECT i AS id, CASE WHEN i % 7 = 0 THEN NULL ELSE 'row ' || i || chr(9) || '\"é' || chr(127) END AS s, "
      "i::DOUBLE / 7 AS f, i::FLOAT / 3::FLOAT AS g, i % 3 = 0 AS b, (i % 200)::UTINYINT AS u, "
      "(i * 0.01)::DECIMAL(12, 2) AS dm, DATE '1970-01-01' + i::INTEGER AS d, "
      "TIMESTAMP '1970-01-01' + to_seconds(i) AS ts, encode('k' || i) AS bl, [i, NULL] AS l, "
      "CASE WHEN i % " + std::to_string(kLongEvery) + " = 1 THEN repeat('é', " + std::to_string(kLongChars) +
      ") END AS long FROM range(" + std::to_string(kRows) + ") t(i)";
  const TnRun run = run_tn({"query", "t.tarnel", "-s", sql}, dir);
  ASSERT_EQ(run.status, 0) << run.err;

  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  for (const auto& [name, type] : std::vector<std::pair<const char*, const char*>>{
           {"id", "Int64"}, {"s", "Utf8"}, {"f", "Float64"}, {"g", "Float32"}, {"b", "Boolean"}, {"u", "UInt8"},
           {"dm", "Decimal128(12, 2)"}, {"d", "Date32"}, {"ts", "Timestamp(µs)"}, {"bl", "Binary"},
           {"l", "List(Int64, field: 'l')"}, {"long", "Utf8"}}) {
    fields.push_back({{"name", name}, {"dtype", type}, {"nullable", true}});
  }
  std::string long_text;
  for (size_t c = 0; c < kLongChars; ++c) long_text += "é";
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (int i = 0; i < kRows; ++i) {
    std::string hex_key;
    // Blobs print two hex digits per byte, so for i = 7 the text k7 becomes 6b37.
    for (unsigned char c : "k" + std::to_string(i)) hex_key += fmt::format("{:02x}", c);
    nlohmann::ordered_json row;  // members in ascending order of their names
    row["b"] = i % 3 == 0;
    row["bl"] = hex_key;
    row["d"] = i;
    // The value is i hundredths with both decimals kept: 5 gives 0.05 and 1234 gives 12.34.
    row["dm"] = fmt::format("{}.{:02}", i / 100, i % 100);
    row["f"] = static_cast<double>(i) / 7;
    // Divides in float, as the SQL does, and widens afterwards. Dividing as double would give
    // 0.3333333333333333 for i = 1 instead of 0.3333333432674408.
    row["g"] = static_cast<double>(static_cast<float>(i) / 3.0f);
    row["id"] = i;
    row["l"] = {i, nullptr};
    row["long"] = i % kLongEvery == 1 ? nlohmann::ordered_json(long_text) : nlohmann::ordered_json(nullptr);
    row["s"] = i % 7 == 0 ? nlohmann::ordered_json(nullptr)
                          : nlohmann::ordered_json("row " + std::to_string(i) + "\t\"é\x7f");
    // Widened before multiplying, since from i = 2148 on the microseconds no longer fit a 32-bit
    // int.
    row["ts"] = int64_t{i} * 1000000;
    row["u"] = i % 200;
    rows.push_back(std::move(row));
  }
  nlohmann::ordered_json document;
  document["schema"]["fields"] = std::move(fields);
  document["total_rows"] = kRows;
  document["rows"] = std::move(rows);
  const std::string expected = json_document_text(document);
  // Must come before std::mismatch, which is given no end for the second range and would read past
  // a shorter expected text.
  ASSERT_EQ(run.out.size(), expected.size());
  // The first difference, not two documents of megabytes.
  const auto [at, ignored] = std::mismatch(run.out.begin(), run.out.end(), expected.begin());
  // Shows up to 80 bytes before the difference and 80 from it on; near the start max() holds the
  // offset at 0 instead of letting it go negative.
  EXPECT_TRUE(at == run.out.end()) << "differs at byte " << (at - run.out.begin()) << ": "
                                   << run.out.substr(static_cast<size_t>(std::max<ptrdiff_t>(at - run.out.begin() - 80, 0)), 160);
  fs::remove_all(dir);
}

// A glob of more files than stay open at once, while its files are renamed
// over: the statement answers, each file read in one of its versions, whole.
TEST(QueryCommandOverChangingFiles, AGlobReadsEachFileRenamedOverInOneVersion) {
  const std::string dir = converted_scratch_dir("query_changing", "one", "SELECT i AS id FROM range(100) t(i)");
  // The ids are 0, 3, 6 up to 597, which gives 3 × 19,900 = 59,700.
  write_parquet(dir + "/two.parquet", "SELECT i * 3 AS id FROM range(200) t(i)");
  ASSERT_EQ(run_tn({"convert", "-q", "two.parquet"}, dir).status, 0);
  constexpr int kFiles = 300;
  fs::create_directory(dir + "/many");
  for (int file = 0; file < kFiles; ++file) {
    fs::copy_file(dir + "/one.tarnel", dir + "/many/f" + std::to_string(file) + ".tarnel");
  }
  std::atomic<bool> done = false;
  std::thread renaming([&] {
    for (int turn = 0; !done; ++turn) {
      // Lies outside many, so the glob cannot match a half-copied file, yet in the same scratch
      // directory, so the rename can put the finished file in place in one step.
      const std::string staged = dir + "/staged";
      fs::copy_file(dir + (turn % 2 == 0 ? "/two.tarnel" : "/one.tarnel"), staged, fs::copy_options::overwrite_existing);
      // 7 and 300 share no factor, so 300 turns in a row reach each file once.
      fs::rename(staged, dir + "/many/f" + std::to_string(turn * 7 % kFiles) + ".tarnel");
    }
  });
  // Each file sums to 4,950 in one version and to 59,700 in the other.
  constexpr int64_t kOne = 4950;
  constexpr int64_t kTwo = 59700;
  for (int run = 0; run < 10; ++run) {
    const TnRun query =
        run_tn({"query", "one.tarnel", "-s", "SELECT sum(id)::BIGINT AS s FROM read_tarnel('many/*.tarnel')"}, dir);
    ASSERT_EQ(query.status, 0) << query.err;
    const auto sum = nlohmann::json::parse(query.out)["rows"][0]["s"].get<int64_t>();
    // With n files read in the second version the sum is 1,485,000 + n × 54,750, so 1,649,250
    // gives n = 3. The division drops a remainder, so the check multiplies back to reject sums in
    // between.
    const int64_t twos = (sum - kFiles * kOne) / (kTwo - kOne);
    EXPECT_TRUE(twos >= 0 && twos <= kFiles && sum == kFiles * kOne + twos * (kTwo - kOne)) << sum;
  }
  // Without the flag join would wait for ever, and join must come before remove_all because the
  // thread still copies and renames inside the directory.
  done = true;
  renaming.join();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
