// IN and NOT IN lists, and ORs of equalities, pushed into read_tarnel answer
// exactly as DuckDB over the same rows as Parquet: for every type a list may
// hold, with nulls in the column and in the list, under OR and NOT, on both
// sides of the length at which a list becomes one set lookup.

#include "convert/in_list.hpp"
#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

// Clustered, nullable and edge values of every type a list may hold, over
// rows 0..6000; lists take their items from rows 4500..7500 of the same
// expressions, so about half of the items are in the file.
constexpr const char* kColumns = R"(
  range::BIGINT AS i,
  CASE WHEN range % 9 = 0 THEN NULL ELSE (range % 2000 - 1000)::INTEGER END AS n,
  (range % 256)::UTINYINT AS u8, (range * 7 % 65536)::USMALLINT AS u16,
  (range * 104729 % 4294967296)::UINTEGER AS u32, (18446744073709551615 - range * 1000003)::UBIGINT AS u64,
  (range % 256 - 128)::TINYINT AS i8, (range % 65536 - 32768)::SMALLINT AS i16,
  CASE range % 11 WHEN 0 THEN 'NaN'::DOUBLE WHEN 1 THEN -0.0 WHEN 2 THEN 0.0 WHEN 3 THEN NULL
                  WHEN 4 THEN 'inf'::DOUBLE ELSE range / 4 END AS d,
  CASE range % 13 WHEN 0 THEN 'NaN'::FLOAT WHEN 1 THEN -0.0::FLOAT ELSE (range % 3000)::FLOAT / 2 END AS f,
  CASE WHEN range % 5 = 0 THEN NULL WHEN range % 17 = 0 THEN 'a longer string than twelve bytes ' || range
       ELSE 'v' || (range % 4000) END AS s,
  CASE WHEN range % 4 = 0 THEN NULL ELSE ('\x00\xFF' || (range % 3100))::BLOB END AS b,
  DATE '1969-12-25' + (range % 5000)::INTEGER AS day,
  TIMESTAMP '1969-12-31 23:00:00' + INTERVAL (range * 37) SECOND AS ts,
  (TIMESTAMP '2001-01-01' + INTERVAL (range) MILLISECOND)::TIMESTAMP_MS AS ts_ms,
  (TIMESTAMP '2001-01-01' + INTERVAL (range) MICROSECOND)::TIMESTAMP_NS AS ts_ns,
  (TIMESTAMP '2001-01-01' + INTERVAL (range) SECOND)::TIMESTAMP_S AS ts_s,
  TIME '00:00:00' + INTERVAL (range * 3) SECOND AS tod,
  CASE WHEN range % 7 = 0 THEN NULL ELSE ((range % 20001) - 10000) / 100 END::DECIMAL(12, 2) AS price,
  ((range % 1999) - 999)::DECIMAL(4, 1) AS tiny_dec,
  (range * 1234567891)::DECIMAL(38, 10) AS wide_dec,
  CASE WHEN range % 10 = 0 THEN NULL ELSE range % 3 = 0 END AS flag,
  CASE WHEN range % 11 = 0 THEN NULL ELSE {'a': range % 3000, 'b': 'x' || (range % 10)} END AS rec)";

// The values a list is made of: a column, or a field of one.
constexpr const char* kValues[] = {"i",   "n",     "u8",    "u16",   "u32",  "u64",   "i8",      "i16",
                                   "d",   "f",     "s",     "b",     "day",  "ts",    "ts_ms",   "ts_ns",
                                   "ts_s", "tod", "price", "tiny_dec", "wide_dec", "flag", "rec.a"};

class InListTest : public ReadTarnelTest {
 protected:
  void SetUp() override {
    // Both sides hold the types the Parquet files give (TIMESTAMP_S becomes TIMESTAMP, say).
    parquet_ = write_parquet("typed", std::string("SELECT ") + kColumns + " FROM range(6000)");
    const std::string others = write_parquet("others", std::string("SELECT ") + kColumns + " FROM range(4500, 7500)");
    ASSERT_FALSE(con_->Query("CREATE TABLE others AS SELECT * FROM read_parquet('" + others + "')")->HasError());
    path_ = write_file("typed", "SELECT * FROM read_parquet('" + parquet_ + "')", 1000);
  }

  // `count` distinct values of `value` as SQL constants of its type (NULL
  // among them when asked), in an order that mixes present and absent ones.
  std::string items(const std::string& value, size_t count, bool with_null) {
    std::string text = constants(value, with_null ? count - 1 : count, "", ", ");
    return with_null ? text + ", NULL" : text;
  }

  // `count` distinct non-null values of `value` as SQL constants of its
  // type, each after `before`, joined by `separator`.
  std::string constants(const std::string& value, size_t count, const std::string& before,
                        const std::string& separator) {
    auto listed = con_->Query("SELECT string_agg('" + before + "' || '''' || replace(v::VARCHAR, '''', '''''') || " +
                              "'''::' || typeof(v), '" + separator + "' ORDER BY hash(v::VARCHAR)) FROM (SELECT " +
                              "DISTINCT " + value + " AS v FROM others WHERE " + value +
                              " IS NOT NULL ORDER BY hash(v::VARCHAR) LIMIT " + std::to_string(count) + ")");
    EXPECT_FALSE(listed->HasError()) << listed->GetError();
    return listed->GetValue(0, 0).ToString();
  }

  void expect_same_rows(const std::string& where) {
    // The rows are told apart by i.
    const std::string pushed = "read_tarnel('" + path_ + "')";
    EXPECT_EQ(differing_rows_between("SELECT i FROM {t} WHERE " + where, pushed, "read_parquet('" + parquet_ + "')"), 0u)
        << where;
  }

  std::string path_;
  std::string parquet_;
};

TEST_F(InListTest, ListsOfEveryTypeAnswerAsDuckDB) {
  // Below, at and well above the length at which a list becomes a set.
  const size_t lengths[] = {kInSetMinItems - 1, kInSetMinItems, 300};
  for (const char* value : kValues) {
    for (const size_t length : lengths) {
      for (const bool with_null : {false, true}) {
        const std::string list = items(value, length, with_null);
        for (const char* form : {" IN (", " NOT IN ("}) {
          expect_same_rows(std::string(value) + form + list + ")");
        }
      }
    }
  }
}

TEST_F(InListTest, ListsUnderOrAndNotAnswerAsDuckDB) {
  for (const char* value : {"n", "s", "d", "day", "price"}) {
    for (const size_t length : {kInSetMinItems, size_t{300}}) {
      for (const bool with_null : {false, true}) {
        const std::string list = items(value, length, with_null);
        const std::string v(value);
        for (const std::string& where :
             {v + " IN (" + list + ") OR i < 100", v + " NOT IN (" + list + ") OR i < 100",
              "NOT (" + v + " IN (" + list + "))", "NOT (" + v + " NOT IN (" + list + ")) AND i > 500",
              "(" + v + " IN (" + list + ")) IS NOT TRUE", v + " IN (" + list + ") AND " + v + " IS NOT NULL"}) {
          expect_same_rows(where);
        }
      }
    }
  }
}

TEST_F(InListTest, FloatListsWithZerosAndNaNsAnswerAsDuckDB) {
  // DuckDB holds -0.0 equal to 0.0 and every NaN equal to every other.
  const std::string lists[] = {
      "0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.5",   "-0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.5",
      "'NaN', 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.5", "-('NaN'::DOUBLE), 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.5",
      "'NaN', -0.0, 'inf', '-inf', 1.0, 2.0, 3.0, 4.0, NULL", "1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.5, NULL"};
  for (const char* value : {"d", "f"}) {
    const std::string type = std::string(value) == "d" ? "DOUBLE" : "FLOAT";
    for (const std::string& list : lists) {
      std::string typed;  // every item of the column's type
      size_t start = 0;
      for (size_t comma = list.find(", "); start != std::string::npos; comma = list.find(", ", start)) {
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        typed += (typed.empty() ? "" : ", ") + ("(" + item + ")::" + type);
        start = comma == std::string::npos ? comma : comma + 2;
      }
      for (const char* form : {" IN (", " NOT IN ("}) expect_same_rows(value + std::string(form) + typed + ")");
    }
  }
}

TEST_F(InListTest, OrsOfEqualitiesAnswerAsDuckDB) {
  for (const char* value : {"i", "u64", "s", "d", "f", "ts", "wide_dec", "rec.a"}) {
    for (const size_t length : {kInSetMinItems - 1, kInSetMinItems, size_t{200}}) {
      const std::string chain = constants(value, length, std::string(value) + " = ", " OR ");
      expect_same_rows(chain);
      expect_same_rows("(" + chain + ") OR n = 5");
    }
  }
}

TEST_F(InListTest, ALongListReachesTheScanAsOneSet) {
  const std::string list = items("n", 50, false);
  auto plan = con_->Query("EXPLAIN SELECT i FROM read_tarnel('" + path_ + "') WHERE n NOT IN (" + list + ")");
  ASSERT_FALSE(plan->HasError()) << plan->GetError();
  const std::string text = plan->GetValue(1, 0).ToString();
  EXPECT_EQ(text.find("FILTER"), std::string::npos) << text;
  EXPECT_NE(text.find(" IN ("), std::string::npos) << text;
}

}  // namespace
}  // namespace tarnel::sql
