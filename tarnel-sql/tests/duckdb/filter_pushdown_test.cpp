// Filters DuckDB pushes into read_tarnel: each query answers exactly as over
// a native DuckDB table of the same rows and as read_tarnel without push-down
// (DuckDB drops a pushed filter from its plan, so any difference is ours).

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::LogCapture;
using testing::ReadTarnelTest;

// Sorted, clustered, nullable and edge values of every type a filter may meet.
constexpr const char* kTypedRows = R"(
  SELECT range::BIGINT AS i,
         CASE WHEN range % 9 = 0 THEN NULL ELSE (range % 200 - 100)::INTEGER END AS n,
         (range % 256)::UTINYINT AS u8, (range * 7 % 65536)::USMALLINT AS u16,
         (range * 104729 % 4294967296)::UINTEGER AS u32, (18446744073709551615 - range)::UBIGINT AS u64,
         (range % 256 - 128)::TINYINT AS i8, (range % 65536 - 32768)::SMALLINT AS i16,
         CASE range % 8 WHEN 0 THEN 'NaN'::DOUBLE WHEN 1 THEN -0.0 WHEN 2 THEN 0.0 WHEN 3 THEN NULL
                        WHEN 4 THEN 'inf'::DOUBLE ELSE range / 3 END AS d,
         CASE range % 6 WHEN 0 THEN 'NaN'::FLOAT WHEN 1 THEN -0.0::FLOAT ELSE (range % 50)::FLOAT END AS f,
         CASE WHEN range % 5 = 0 THEN NULL WHEN range % 13 = 0 THEN '' WHEN range % 17 = 0 THEN 'é' || range
              ELSE 'v' || (range % 97) END AS s,
         CASE WHEN range % 4 = 0 THEN NULL ELSE ('\x00\xFF' || (range % 31))::BLOB END AS b,
         CASE range % 9 WHEN 0 THEN 'a\b' || (range % 10) WHEN 1 THEN '50%' || (range % 7) WHEN 2 THEN 'a_b' || (range % 5)
                        WHEN 3 THEN 'é_' || (range % 3) WHEN 4 THEN NULL WHEN 5 THEN '%' WHEN 6 THEN '\'
                        WHEN 7 THEN 'a\\' || (range % 4) ELSE 'x' || (range % 100) END AS p,
         CASE WHEN range % 10 = 0 THEN NULL ELSE range % 3 = 0 END AS flag,
         DATE '1969-12-25' + (range % 400)::INTEGER AS day,
         TIMESTAMP '1969-12-31 23:00:00' + INTERVAL (range * 37) SECOND AS ts,
         (TIMESTAMP '2001-01-01' + INTERVAL (range) MILLISECOND)::TIMESTAMP_MS AS ts_ms,
         (TIMESTAMP '2001-01-01' + INTERVAL (range) MICROSECOND)::TIMESTAMP_NS AS ts_ns,
         (TIMESTAMP '2001-01-01' + INTERVAL (range) SECOND)::TIMESTAMP_S AS ts_s,
         TIME '00:00:00' + INTERVAL (range * 3) SECOND AS tod,
         CASE WHEN range % 7 = 0 THEN NULL ELSE ((range % 2001) - 1000) / 100 END::DECIMAL(12, 2) AS price,
         ((range % 199) - 99)::DECIMAL(4, 1) AS tiny_dec,
         (range * 1234567891)::DECIMAL(38, 10) AS wide_dec,
         CASE WHEN range % 11 = 0 THEN NULL ELSE {'a': range % 100, 'b': 'x' || (range % 10)} END AS rec,
         CASE WHEN range % 3 = 0 THEN NULL ELSE [range, range + 1] END AS pair
  FROM range(6000))";

class FilterPushdownTest : public ReadTarnelTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(con_->Query(std::string("CREATE TABLE native AS ") + kTypedRows)->HasError());
    path_ = write_file("typed", "SELECT * FROM native", 1000);
  }

  void expect_same_rows(const char* where) {
    const std::string query = std::string("SELECT * EXCLUDE (d, f), d::VARCHAR, f::VARCHAR FROM {t} WHERE ") + where;
    const std::string pushed = "read_tarnel('" + path_ + "')";
    const std::string kept = "read_tarnel('" + path_ + "', predicate_pushdown := false)";
    EXPECT_EQ(differing_rows_between(query, pushed, "native"), 0u) << where;
    EXPECT_EQ(differing_rows_between(query, pushed, kept), 0u) << where;
    auto counted = con_->Query("SELECT (SELECT count(*) FROM " + pushed + " WHERE " + where +
                               ") = (SELECT count(*) FROM native WHERE " + where + ")");
    ASSERT_FALSE(counted->HasError()) << counted->GetError();
    EXPECT_TRUE(counted->GetValue(0, 0).GetValue<bool>()) << where;
  }

  std::string path_;
};

TEST_F(FilterPushdownTest, IntegerFiltersAnswerAsDuckDB) {
  const char* filters[] = {
      // integers of every width, signed and unsigned, at their edges
      "i = 12345", "i <> 7", "i < 100", "i >= 5990", "i BETWEEN 5000 AND 5020", "i > -1",
      "n = -100", "n < 0 AND n > -3", "n <> 5", "n IS NULL", "n IS NOT NULL AND n >= 99",
      "u8 = 255", "u8 > 250", "u16 <= 10", "u32 > 4000000000", "u64 >= 18446744073709551610", "u64 < 18446744073709545616",
      "i8 = -128", "i8 < -120", "i16 = 32767", "i16 BETWEEN -5 AND 5",
      // IN lists and OR on one column, OR across columns
      "i IN (1, 500, 5999, 40000)", "n IN (-1, 0, 1)", "i NOT IN (1, 2, 3)", "s IN ('v1', 'v2', '')",
      "i = 3 OR i = 5000", "n IS NULL OR n = 3", "i < 10 OR i > 5990 OR i = 3000", "i = 4 OR n = 5",
      // IN lists with NULL or a column among their items
      "n IN (1, NULL)", "n NOT IN (1, NULL)", "n IN (NULL)", "n IN (1, i)", "i IN (n, 5)", "s IN ('v1', NULL)",
      "rec.a IN (1, 2, NULL)",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(FilterPushdownTest, FloatStringAndBooleanFiltersAnswerAsDuckDB) {
  const char* filters[] = {
      // floats with NaN, -0.0 and infinity, in DuckDB's order (float_filter_test.cpp has more)
      "d = 0.0", "d = -0.0", "d > 1000", "d = 'NaN'::DOUBLE", "d >= 'inf'::DOUBLE", "d IS NULL", "f = 0.0",
      "f > 10", "f <> f", "d <> 0.0", "d NOT IN (0.0, 2.0)", "d IN (2.0, 'NaN'::DOUBLE)",
      // equality with constants neither zero nor NaN
      "d = 2.0", "d <> 2.0", "d = 'inf'::DOUBLE", "d <> '-inf'::DOUBLE", "d IN (2.0, 3.0, 'inf'::DOUBLE)",
      "d NOT IN (2.0, 5.0)", "f = 5.0", "f <> 5.0", "f IN (5.0, 7.0)", "d = 2.0 OR i = 3", "f = 5.0 OR n = 1",
      // nulls of any column
      "d IS NOT NULL", "d IS NULL OR i = 3", "pair IS NOT NULL AND i < 100", "pair IS NULL OR n = 2",
      "rec IS NULL OR i = 1",
      // strings and blobs by their bytes
      "s = 'v5'", "s > 'v9'", "s < 'v10'", "s = ''", "s >= 'é'", "s IS NULL", "s <> 'v3'", "s LIKE 'v1%'",
      "s LIKE '%9'", "s LIKE '%\\_%' ESCAPE '\\'", "prefix(s, 'é1')", "contains(s, '12')", "s ILIKE 'V1%'",
      "b = '\\x00\\xFF3'::BLOB", "b > '\\x00\\xFF2'::BLOB", "b IS NULL",
      // booleans
      "flag", "NOT flag", "flag IS NULL", "flag = false",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(FilterPushdownTest, TemporalDecimalAndStructFiltersAnswerAsDuckDB) {
  const char* filters[] = {
      // dates, times and timestamps in each unit
      "day = DATE '1970-01-01'", "day < DATE '1969-12-31'", "day BETWEEN DATE '1970-02-01' AND DATE '1970-02-05'",
      "ts = TIMESTAMP '1970-01-01 00:00:00'", "ts < TIMESTAMP '1969-12-31 23:30:00'",
      "ts >= TIMESTAMP '1970-01-02 12:00:00'", "ts_ms > TIMESTAMP_MS '2001-01-01 00:00:05.990'",
      "ts_ns <= '2001-01-01 00:00:00.000010'::TIMESTAMP_NS", "ts_s = TIMESTAMP_S '2001-01-01 00:05:00'",
      "tod < TIME '00:01:00'", "tod = TIME '10:00:00'",
      // constants past the calendar of our timestamps and dates
      "ts > TIMESTAMP '20000-01-01'", "ts < TIMESTAMP '-20000-01-01'", "ts <> TIMESTAMP '20000-01-01'",
      "day > DATE '20000-01-01'", "day >= DATE '-20000-01-01'",
      // decimals of three widths
      "price = 1.5", "price < -9.99", "price >= 9.5", "price IS NULL", "tiny_dec = -9.9", "tiny_dec > 9.7",
      "wide_dec = 1234567891", "wide_dec > 7000000000000",
      // struct fields, null structs and lists
      "rec.a = 42", "rec.b = 'x3'", "rec.a > 97 AND rec.b <> 'x8'", "rec IS NULL", "rec.a IS NULL", "pair IS NULL",
      "len(pair) = 2 AND pair[1] < 5",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(FilterPushdownTest, FiltersAtTheStatisticsBoundsAnswerAsDuckDB) {
  const char* filters[] = {
      // at the bounds the file's statistics give DuckDB
      "i > 5999", "i >= 5999", "i < 0", "i <= 0", "i IS NULL", "u64 >= 18446744073709551615",
      "day >= DATE '1971-01-28'", "ts_ns < '2001-01-01'::TIMESTAMP_NS", "price > 10", "price >= 10",
      "s >= 'ê'", "s > 'é9'", "s < ''", "s <= ''",
      // several columns at once
      "i < 5000 AND s = 'v7' AND flag", "day > DATE '1970-06-01' AND price > 0 AND u8 < 100",
      "i > 5999 OR n > 99",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(FilterPushdownTest, TopNAndLimitAnswerAsDuckDB) {
  for (const char* query : {"SELECT i, s FROM {t} ORDER BY i DESC LIMIT 7",
                            "SELECT i, n FROM {t} WHERE n IS NOT NULL ORDER BY n, i LIMIT 5",
                            "SELECT price, i FROM {t} ORDER BY price NULLS LAST, i LIMIT 3"}) {
    EXPECT_EQ(differing_rows(query, "native", path_), 0u) << query;
  }
}

TEST_F(FilterPushdownTest, LikeFiltersAnswerAsDuckDB) {
  // DuckDB's LIKE has no escape character unless ESCAPE names one; the data
  // holds backslashes, "%" and "_" to tell the readings apart.
  const char* filters[] = {
      "p LIKE 'a\\b%'", "p LIKE 'a\\\\%'", "p LIKE '%\\'", "p LIKE '\\'", "p LIKE '%'", "p LIKE '\\%'",
      "p LIKE '50%%'", "p LIKE '50\\%%'", "p LIKE 'a_b%'", "p LIKE 'a\\_b%'", "p LIKE '__'", "p LIKE '_\\_'",
      "p LIKE '%!%%' ESCAPE '!'", "p LIKE '%\\_%' ESCAPE '\\'", "p LIKE 'a!\\%' ESCAPE '!'",
      "p LIKE 'a\\\\%' ESCAPE '\\'", "p NOT LIKE 'a%'", "p NOT LIKE '%!_%' ESCAPE '!'",
      "prefix(p, 'a\\')", "prefix(p, '50%')", "suffix(p, '%')", "suffix(p, '\\')", "contains(p, '_b')",
      "contains(p, '%')", "contains(p, '')", "starts_with(p, 'a_')", "ends_with(p, '_1')",
      "p ILIKE 'A%'", "p ILIKE '%\\'", "s LIKE '_1%'", "s LIKE 'é%'", "s LIKE '%'", "s NOT LIKE 'v%'",
      "p LIKE 'a%' AND s LIKE 'v%'", "(p LIKE 'x1%' OR p LIKE 'a%') AND i < 3000",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(FilterPushdownTest, OrAcrossColumnsAnswersAsDuckDB) {
  const char* filters[] = {
      "i < 10 OR s = 'v5'", "(i < 100 AND flag) OR price > 9.5", "rec.a = 3 OR i = 7", "rec.b = 'x1' OR n IS NULL",
      "n IS NULL OR s LIKE 'v1%'", "day = DATE '1970-01-01' OR ts_ms > TIMESTAMP_MS '2001-01-01 00:00:05.990'",
      "i IN (1, 2, 3) OR u8 = 255", "i BETWEEN 10 AND 20 OR n BETWEEN -2 AND 2", "flag OR i < 5",
      "p LIKE 'a\\%' OR prefix(s, 'v9') OR i = 0", "NOT (i = 3 OR n = 4)", "(i = 3 OR n = 4) IS NOT TRUE",
      // floats; not pushed: IN lists with NULL or a column, casts, ILIKE
      "d > 0 OR i = 3", "i = 3 OR n IN (1, NULL)", "i = 3 OR n IN (1, i)", "i::VARCHAR = '5' OR n = 1",
      "i::DOUBLE > 5990.5 OR n = 1", "s ILIKE 'V1%' OR i = 1", "f <> f OR i = 1",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(FilterPushdownTest, NotInListsAndComparisonsOfTwoColumnsAnswerAsDuckDB) {
  const char* filters[] = {
      // NOT IN: nulls in the column, a NULL in the list, one item, under OR and NOT
      "n NOT IN (1, 2, 3)", "n NOT IN (1, NULL)", "s NOT IN ('v5', 'v6', '')", "i NOT IN (7)",
      "price NOT IN (1.5, -9.99)", "day NOT IN (DATE '1970-01-01')", "n NOT IN (1, 2) OR s = 'v5'",
      "NOT (n NOT IN (1, 2))", "rec.a NOT IN (3, 4)",
      // two columns of one type, with nulls on either side; of different types DuckDB casts one side
      "n < i", "i8 = n::TINYINT", "u8 >= u16", "s = p", "s < p", "ts < ts_ms", "tiny_dec <> tiny_dec",
      "i = i", "n <> n", "rec.a = n", "day > day", "d < d", "n < i OR s = p",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(FilterPushdownTest, LikeAndOrAcrossColumnsReachTheScan) {
  for (const char* where : {"p LIKE '_\\_%'", "contains(p, '%')", "suffix(p, '\\')", "i = 4 OR s = 'v5'",
                            "i = 4 OR rec.b LIKE 'x_'", "n NOT IN (1, 2)", "s < p", "d = 2.0 OR i = 4",
                            "pair IS NULL OR i = 4"}) {
    auto plan = con_->Query("EXPLAIN SELECT i FROM read_tarnel('" + path_ + "') WHERE " + where);
    ASSERT_FALSE(plan->HasError()) << plan->GetError();
    EXPECT_EQ(plan->GetValue(1, 0).ToString().find("FILTER"), std::string::npos)
        << where << "\n" << plan->GetValue(1, 0).ToString();
    // DuckDB shows its table filters; the scan names what it took from the plan itself.
    const std::string_view text(where);
    const bool across_columns = text.find(" OR ") != std::string_view::npos ||
                                text.find("NOT IN") != std::string_view::npos || text.find(" < ") != std::string_view::npos;
    EXPECT_NE(plan->GetValue(1, 0).ToString().find(across_columns ? "Predicate:" : "Filters:"), std::string::npos)
        << where << "\n" << plan->GetValue(1, 0).ToString();
  }
  // Without push-down DuckDB filters itself.
  auto plan = con_->Query("EXPLAIN SELECT i FROM read_tarnel('" + path_ +
                          "', predicate_pushdown := false) WHERE i = 4 OR s = 'v5'");
  ASSERT_FALSE(plan->HasError()) << plan->GetError();
  EXPECT_NE(plan->GetValue(1, 0).ToString().find("FILTER"), std::string::npos) << plan->GetValue(1, 0).ToString();
}

TEST_F(FilterPushdownTest, AFilterTheScanTakesFromThePlanIsLogged) {
  const auto saved_lines = [&](const std::string& where) {
    std::vector<std::string> lines;
    {
      const LogCapture log(spdlog::level::debug);
      auto rows = con_->Query("SELECT count(*) FROM read_tarnel('" + path_ + "') WHERE " + where);
      EXPECT_FALSE(rows->HasError()) << rows->GetError();
      lines = log.lines();
    }
    std::erase_if(lines, [](const std::string& line) {
      return !line.starts_with("tarnel_sql::persistent::source: Saving predicate ");
    });
    return lines;
  };
  // Across columns the scan takes the filter itself; a comparison on one
  // column stays a table filter of DuckDB's.
  const std::vector<std::string> across = saved_lines("i = 4 OR s = 'v5'");
  ASSERT_FALSE(across.empty());
  EXPECT_NE(across.back().find("$.i"), std::string::npos) << across.back();
  EXPECT_NE(across.back().find("$.s"), std::string::npos) << across.back();
  EXPECT_TRUE(saved_lines("i = 4").empty());
}

TEST_F(FilterPushdownTest, PushedFiltersReachTheScan) {
  auto plan = con_->Query("EXPLAIN SELECT s FROM read_tarnel('" + path_ + "') WHERE i = 5");
  ASSERT_FALSE(plan->HasError()) << plan->GetError();
  EXPECT_NE(plan->GetValue(1, 0).ToString().find("i=5"), std::string::npos) << plan->GetValue(1, 0).ToString();
  // A float filter is taken too (float_filter_test.cpp checks its answers):
  // no filter step of DuckDB's own follows the scan.
  auto float_plan = con_->Query("EXPLAIN SELECT s FROM read_tarnel('" + path_ + "') WHERE d = 1");
  ASSERT_FALSE(float_plan->HasError()) << float_plan->GetError();
  const std::string float_text = float_plan->GetValue(1, 0).ToString();
  EXPECT_NE(float_text.find("d=1.0"), std::string::npos) << float_text;
  EXPECT_EQ(float_text.find("FILTER"), std::string::npos) << float_text;
}

TEST_F(FilterPushdownTest, StatisticsLetDuckDBSkipTheScan) {
  for (const char* where : {"i > 5999", "i < 0", "wide_dec < 0", "s >= 'ê'"}) {
    auto plan = con_->Query("EXPLAIN SELECT s FROM read_tarnel('" + path_ + "') WHERE " + where);
    ASSERT_FALSE(plan->HasError()) << plan->GetError();
    EXPECT_NE(plan->GetValue(1, 0).ToString().find("EMPTY_RESULT"), std::string::npos)
        << where << "\n" << plan->GetValue(1, 0).ToString();
  }
}

}  // namespace
}  // namespace tarnel::sql
