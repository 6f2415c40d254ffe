// Comparisons of temporal columns of every unit with constants at the edges
// of each unit (its least and greatest value, one unit inside and outside)
// and of the calendar our files hold answer as DuckDB over its own table of
// the same rows, or fail as DuckDB fails there. DuckDB holds values that it
// cannot print (a TIMESTAMP_NS on 1677-09-21, the type's first day) and
// compares them well: a filter with one must answer too.

#include <string>
#include <vector>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

// Each column's edge values within our calendar (-9999-01-02 to
// 9999-12-30), DuckDB's whole TIMESTAMP_NS range, and nulls.
constexpr const char* kEdgeRows = R"(
  SELECT id, s::TIMESTAMP_S AS s, s::TIMESTAMP_MS AS ms, s AS us, ns, day, tod FROM (VALUES
    (0, TIMESTAMP '10000-01-02 (BC) 02:00:00', make_timestamp_ns(-9223372036854775806), DATE '10000-01-02 (BC)', TIME '00:00:00'),
    (1, TIMESTAMP '1677-09-21 00:12:43', make_timestamp_ns(-9223372036854775805), DATE '1677-09-21', TIME '00:00:00.000001'),
    (2, TIMESTAMP '1677-09-22 00:00:00', make_timestamp_ns(-9223372036000000000), DATE '1677-09-22', TIME '12:00:00'),
    (3, TIMESTAMP '1970-01-01', make_timestamp_ns(0), DATE '1970-01-01', TIME '23:59:59.999999'),
    (4, TIMESTAMP '2262-04-11 23:47:16', make_timestamp_ns(9223372036854775805), DATE '2262-04-11', TIME '23:00:00'),
    (5, TIMESTAMP '9999-12-30 22:00:00', make_timestamp_ns(9223372036854775806), DATE '9999-12-30', TIME '23:59:59'),
    (6, NULL, NULL, NULL, NULL)) t(id, s, ns, day, tod))";

// TIMESTAMP_NS: DuckDB's least and greatest, one inside, one microsecond
// outside (DuckDB fails those on its own), and instants of the first day.
const std::vector<std::string> kNanosecondEdges = {
    "make_timestamp_ns(-9223372036854775806)", "make_timestamp_ns(-9223372036854775805)",
    "TIMESTAMP '1677-09-21 00:12:43.145224'",  "TIMESTAMP '1677-09-21 00:12:43.145225'",
    "TIMESTAMP '1677-09-21 00:12:44'",         "TIMESTAMP '1677-09-22 00:00:00'",
    "make_timestamp_ns(9223372036854775806)",  "make_timestamp_ns(9223372036854775805)",
    "TIMESTAMP '2262-04-11 23:47:16.854775'",  "TIMESTAMP '2262-04-11 23:47:16.854776'",
};

// TIMESTAMP: DuckDB's least and greatest and one inside, our calendar's ends
// and one outside, and dates DuckDB cannot make a timestamp of.
const std::vector<std::string> kMicrosecondEdges = {
    "TIMESTAMP '290309-12-22 (BC) 00:00:00'",        "TIMESTAMP '290309-12-22 (BC) 00:00:00.000001'",
    "TIMESTAMP '294247-01-10 04:00:54.775806'",      "TIMESTAMP '294247-01-10 04:00:54.775805'",
    "TIMESTAMP '10000-01-02 (BC) 01:59:59.999999'", "TIMESTAMP '10000-01-02 (BC) 02:00:00'",
    "TIMESTAMP '9999-12-30 22:00:00.999999'",        "TIMESTAMP '9999-12-30 22:00:01'",
    "DATE '5881580-07-10'",                          "DATE '5877642-06-25 (BC)'",
};

// TIMESTAMP_S and TIMESTAMP_MS: their least and greatest, one inside, and
// one microsecond past the greatest.
const std::vector<std::string> kSecondAndMillisecondEdges = {
    "'290309-12-22 (BC) 00:00:00'::TIMESTAMP_S", "'290309-12-22 (BC) 00:00:01'::TIMESTAMP_S",
    "'294247-01-10 04:00:54'::TIMESTAMP_S",      "'294247-01-10 04:00:53'::TIMESTAMP_S",
    "TIMESTAMP '294247-01-10 04:00:54.000001'",  "'290309-12-22 (BC) 00:00:00'::TIMESTAMP_MS",
    "'294247-01-10 04:00:54.775'::TIMESTAMP_MS", "'294247-01-10 04:00:54.774'::TIMESTAMP_MS",
    "TIMESTAMP '294247-01-10 04:00:54.775001'",
};

const std::vector<std::string> kDateEdges = {
    "DATE '5877642-06-25 (BC)'", "DATE '5877642-06-26 (BC)'", "DATE '5881580-07-10'", "DATE '5881580-07-09'",
    "DATE '10000-01-02 (BC)'",   "DATE '10000-01-01 (BC)'",   "DATE '9999-12-30'",    "DATE '9999-12-31'",
    "TIMESTAMP '294247-01-10 04:00:54.775806'",
};

const std::vector<std::string> kTimeEdges = {
    "TIME '00:00:00'", "TIME '00:00:00.000001'", "TIME '23:59:59.999999'", "TIME '24:00:00'",
};

std::vector<std::string> joined(std::vector<std::vector<std::string>> lists) {
  std::vector<std::string> all;
  for (std::vector<std::string>& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

class TemporalConstantsTest : public ReadTarnelTest {
 protected:
  void SetUp() override {
    auto made = con_->Query(std::string("CREATE TABLE native AS ") + kEdgeRows);
    ASSERT_FALSE(made->HasError()) << made->GetError();
    path_ = write_file("edges", "SELECT * FROM native");
  }

  // The rows of `{t}` each filter selects, in one line, or the query's error.
  std::string answer(const std::vector<std::string>& filters, const std::string& table) {
    std::string sql = "SELECT ";
    for (const std::string& where : filters) {
      sql += "(SELECT list(id ORDER BY id) FROM " + table + " WHERE " + where + ")::VARCHAR || ' ' || ";
    }
    auto result = con_->Query(sql + "''");
    return result->HasError() ? "error: " + result->GetError() : result->GetValue(0, 0).ToString();
  }

  void expect_answers_as_duckdb(const std::string& column, const std::vector<std::string>& constants) {
    for (const std::string& constant : constants) {
      std::vector<std::string> filters;
      for (const char* op : {" < ", " <= ", " = ", " <> ", " >= ", " > "}) filters.push_back(column + op + constant);
      filters.push_back(column + " IN (" + constant + ", " + constants.front() + ")");
      filters.push_back(column + " BETWEEN " + constants.front() + " AND " + constant);
      EXPECT_EQ(answer(filters, "read_tarnel('" + path_ + "')"), answer(filters, "native")) << column << " vs " << constant;
    }
  }

  std::string path_;
};

TEST_F(TemporalConstantsTest, NanosecondTimestampsAtTheEdgesAnswerAsDuckDB) {
  expect_answers_as_duckdb("ns", kNanosecondEdges);
}

TEST_F(TemporalConstantsTest, CoarserTimestampsAtTheEdgesOfEveryUnitAnswerAsDuckDB) {
  const std::vector<std::string> constants = joined({kMicrosecondEdges, kSecondAndMillisecondEdges, kNanosecondEdges});
  for (const char* column : {"us", "ms", "s"}) expect_answers_as_duckdb(column, constants);
}

TEST_F(TemporalConstantsTest, DatesAndTimesAtTheEdgesAnswerAsDuckDB) {
  expect_answers_as_duckdb("day", joined({kDateEdges, kMicrosecondEdges}));
  expect_answers_as_duckdb("tod", kTimeEdges);
}

}  // namespace
}  // namespace tarnel::sql
