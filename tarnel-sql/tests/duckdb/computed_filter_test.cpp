// Filters over computed values (arithmetic, casts, CASE, lengths): each
// answers exactly as over a native DuckDB table and as read_tarnel without
// push-down, those that could overflow fail as DuckDB's do, and those that
// convert reach the scan.

#include <duckdb/planner/operator/logical_filter.hpp>
#include <duckdb/planner/operator/logical_get.hpp>
#include <duckdb/parser/parser.hpp>
#include <duckdb/planner/planner.hpp>

#include "convert/filter_expression.hpp"
#include "read_tarnel/bind.hpp"
#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

// `big + big` overflows BIGINT and `u32 + u32` UINTEGER on every row; the
// other columns' ranges leave room for the arithmetic of the tests.
constexpr const char* kComputedRows = R"(
  SELECT range::BIGINT AS i,
         CASE WHEN range % 9 = 0 THEN NULL ELSE (range % 200 - 100)::INTEGER END AS n,
         (range % 256 - 128)::TINYINT AS t, (range % 256)::UTINYINT AS u8,
         (4611686018427387904 + range)::BIGINT AS big, (4294967295 - range)::UINTEGER AS u32,
         CASE WHEN range % 10 = 0 THEN NULL ELSE range % 3 = 0 END AS flag,
         CASE WHEN range % 5 = 0 THEN NULL WHEN range % 13 = 0 THEN '' WHEN range % 17 = 0 THEN 'é' || range
              ELSE 'v' || (range % 97) END AS s,
         CASE WHEN range % 4 = 0 THEN NULL ELSE ('\x00\xFF' || (range % 31))::BLOB END AS b,
         CASE range % 7 WHEN 0 THEN NULL WHEN 1 THEN [] WHEN 2 THEN [range] ELSE [range, range + 1, range + 2] END AS l,
         [range, range % 5]::BIGINT[2] AS pair,
         {'a': (range % 100)::INTEGER, 'b': 'x' || (range % 10)} AS rec,
         CASE WHEN range % 11 = 0 THEN NULL
              ELSE {'a': CASE WHEN range % 3 = 0 THEN NULL ELSE (range % 50)::INTEGER END, 'b': 'x' || (range % 10)}
         END AS nrec
  FROM range(6000))";

class ComputedFilterTest : public ReadTarnelTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(con_->Query(std::string("CREATE TABLE native AS ") + kComputedRows)->HasError());
    path_ = write_file("computed", "SELECT * FROM native", 1000);
  }

  std::string pushed() const { return "read_tarnel('" + path_ + "')"; }
  std::string kept() const { return "read_tarnel('" + path_ + "', predicate_pushdown := false)"; }

  void expect_same_rows(const std::string& where) {
    const std::string query = "SELECT * FROM {t} WHERE " + where;
    EXPECT_EQ(differing_rows_between(query, pushed(), "native"), 0u) << where;
    EXPECT_EQ(differing_rows_between(query, pushed(), kept()), 0u) << where;
  }

  // The plan of a query over the pushed scan, without the boxes' borders.
  std::string plan_text(const std::string& where) { return plan_text(where, pushed()); }
  std::string plan_text(const std::string& where, const std::string& table) {
    auto plan = con_->Query("EXPLAIN SELECT i FROM " + table + " WHERE " + where);
    EXPECT_FALSE(plan->HasError()) << plan->GetError();
    if (plan->HasError()) return "";
    std::string text;
    for (const char c : plan->GetValue(1, 0).ToString()) {
      if (c != ' ' && c != '\n') text += c;
    }
    for (const std::string border : {"│", "─", "┌", "┐", "└", "┘", "┴", "┬"}) {
      for (size_t at = text.find(border); at != std::string::npos; at = text.find(border)) text.erase(at, border.size());
    }
    return text;
  }

  // A filter and a piece of the scan's predicate it must become.
  struct Pushed {
    const char* where;
    const char* converted;
  };
  // Each filter reaches the scan of `table` whole: DuckDB keeps no FILTER.
  void expect_pushed(const std::vector<Pushed>& cases, const std::string& table) {
    for (const Pushed& c : cases) {
      const std::string text = plan_text(c.where, table);
      EXPECT_EQ(text.find("FILTER"), std::string::npos) << c.where << "\n" << text;
      EXPECT_NE(text.find(c.converted), std::string::npos) << c.where << "\n" << text;
    }
  }

  std::string path_;
};

TEST_F(ComputedFilterTest, ArithmeticAndCastsAnswerAsDuckDB) {
  const char* filters[] = {
      // integer arithmetic, nulls on either side, constants on either side
      "i + n > 50", "n - t < 0", "n * t = 12", "(i - n) * 2 < 100", "i * 2 - n >= 11000", "100 - n > i",
      "i + n IS NULL", "n + t IN (1, 2, 3)", "n * 2 NOT IN (0, 4)", "i + n BETWEEN 10 AND 20",
      "i + n > 5990 OR s = 'v5'", "u8::INTEGER + u8 > 300", "len(l) + n > 50",
      // a struct field has no statistics: its type's range could overflow
      "rec.a + n > 50",
      // casts between integer types, narrowing where the values fit
      "CAST(n AS TINYINT) = t", "n::SMALLINT + t::SMALLINT > 3", "i::INTEGER < n", "n < i", "u8 = t",
      "TRY_CAST(i AS TINYINT) IS NULL", "i::VARCHAR = '5'", "n::DOUBLE > 5.5",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(ComputedFilterTest, CaseAndLengthsAnswerAsDuckDB) {
  const char* filters[] = {
      // a null WHEN is not taken; no ELSE gives NULL
      "CASE WHEN flag THEN n ELSE 0 END > 5", "CASE WHEN n > 0 THEN 'pos' WHEN n < 0 THEN 'neg' END = 'neg'",
      "CASE WHEN flag THEN i END IS NULL", "CASE WHEN n IS NULL THEN -1 ELSE n END = -1",
      "CASE WHEN flag THEN true ELSE flag IS NULL END", "CASE WHEN i < 3000 THEN s ELSE 'late' END = 'late'",
      "CASE WHEN flag THEN n + t END > 0", "CASE WHEN rec.a > 50 THEN rec.b END = 'x3'",
      "CASE WHEN flag THEN 1 WHEN n > 0 THEN 2 ELSE 3 END = 2",
      // no row takes the THEN that would overflow: DuckDB never evaluates it
      "CASE WHEN n > 1000 THEN big + big ELSE 0 END = 0",
      // byte lengths of blobs and strings (not character counts), list lengths
      "octet_length(b) = 3", "octet_length(b) IS NULL", "strlen(s) > 2", "strlen(s) = 0", "length(s) = 3",
      "array_length(l) = 3", "len(l) = 0", "array_length(l, 1) > 1", "array_length(l) IS NULL",
      "array_length(pair) = 2",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(ComputedFilterTest, StructConstantsAnswerAsDuckDB) {
  // DuckDB holds a null field equal to a null field and unequal to a value.
  const char* filters[] = {
      "nrec = {'a': 4, 'b': 'x4'}", "nrec = {'a': NULL, 'b': 'x3'}", "nrec <> {'a': 4, 'b': 'x4'}",
      "nrec IN ({'a': 1, 'b': 'x1'}, {'a': 4, 'b': 'x4'})", "nrec IN ({'a': 1, 'b': 'x1'}, {'a': NULL, 'b': 'x3'})",
      "nrec = {'a': 4, 'b': 'x4'} OR i < 3", "nrec > {'a': 40, 'b': 'x0'}", "rec = {'a': 42, 'b': 'x2'}",
      "nrec NOT IN ({'a': 4, 'b': 'x4'})",
  };
  for (const char* where : filters) expect_same_rows(where);
}

TEST_F(ComputedFilterTest, OverflowsFailAsInDuckDB) {
  // DuckDB fails on the first overflow it evaluates; these stay with it.
  const char* filters[] = {"big + big > 0", "u32 + u32 > 5", "t + t > 100", "big * t > 0", "i::TINYINT = t",
                           "CAST(n AS UTINYINT) = u8", "u8 - u8 * 2::UTINYINT > 3"};
  for (const char* where : filters) {
    for (const std::string& table : {std::string("native"), pushed(), kept()}) {
      auto result = con_->Query("SELECT count(*) FROM " + table + " WHERE " + where);
      EXPECT_TRUE(result->HasError()) << where << " over " << table;
    }
    EXPECT_NE(plan_text(where).find("FILTER"), std::string::npos) << where;
  }
}

TEST_F(ComputedFilterTest, RangesOfSeveralFilesCoverEveryFile) {
  // The first file's values leave room for x + x; the second's do not.
  const std::string low = write_file("low", "SELECT (range % 100)::INTEGER AS x FROM range(3000)");
  const std::string high = write_file("high", "SELECT (2147483600 + range % 40)::INTEGER AS x FROM range(3000)");
  const std::string both = "read_tarnel(['" + low + "', '" + high + "'])";
  auto failed = con_->Query("SELECT count(*) FROM " + both + " WHERE x + x > 0");
  EXPECT_TRUE(failed->HasError());
  auto plan = con_->Query("EXPLAIN SELECT x FROM " + both + " WHERE x + x > 0");
  ASSERT_FALSE(plan->HasError()) << plan->GetError();
  EXPECT_NE(plan->GetValue(1, 0).ToString().find("FILTER"), std::string::npos) << plan->GetValue(1, 0).ToString();
  // Over the first file alone it reaches the scan and answers.
  EXPECT_EQ(differing_rows_between("SELECT * FROM {t} WHERE x + x > 100", "read_tarnel('" + low + "')",
                                   "(SELECT (range % 100)::INTEGER AS x FROM range(3000))"),
            0u);
}

TEST_F(ComputedFilterTest, ConvertedFiltersReachTheScan) {
  expect_pushed({{"i + n > 50", "($.i+cast($.n"},
                 {"CAST(n AS TINYINT) = t", "cast($.nasi8?)"},
                 {"strlen(s) = 3", "tarnel.byte_length($.s)"},
                 {"octet_length(b) = 3", "tarnel.byte_length($.b)"},
                 {"array_length(l) = 3", "tarnel.list.length($.l)"},
                 {"CASE WHEN flag THEN n ELSE 0 END > 5", "CASEWHEN$.flagTHEN$.n"},
                 {"nrec = {'a': 4, 'b': 'x4'} OR i < 3", "($.nrec.a=4i32)"}},
                pushed());
}

// Quotients (DuckDB's `/` is IEEE division: 1 / 0 is inf, 0 / 0 NaN) and
// the exact casts: each answers as DuckDB over the same rows as Parquet and
// as a native table, the zero divisors, NaNs, infinities and both zeros
// included, and those that convert reach the scan.
TEST_F(ComputedFilterTest, QuotientsAndExactCastsAnswerAsDuckDBOverParquet) {
  const std::string rows = R"(
    SELECT range::BIGINT AS i,
           CASE WHEN range % 9 = 0 THEN NULL ELSE (range % 200 - 100)::INTEGER END AS n,
           (range % 7)::INTEGER AS k,
           CASE range % 11 WHEN 0 THEN NULL WHEN 1 THEN 'nan'::DOUBLE WHEN 2 THEN '-0.0'::DOUBLE
                WHEN 3 THEN 'inf'::DOUBLE WHEN 4 THEN '-inf'::DOUBLE WHEN 5 THEN 0.0::DOUBLE
                ELSE (range % 300 - 150) / 7.0 END AS d,
           (((range % 50) - 25) / 4)::FLOAT AS f,
           (((range % 1000) - 500) / 8)::DECIMAL(10, 2) AS m,
           ((range % 700) * 1.25)::DECIMAL(12, 4) AS w
    FROM range(6000))";
  ASSERT_FALSE(con_->Query("CREATE TABLE quotients AS " + rows)->HasError());
  const std::string tarnel = "read_tarnel('" + write_file("quotients", "SELECT * FROM quotients", 1000) + "')";
  const std::string parquet = "read_parquet('" + write_parquet("quotients", "SELECT * FROM quotients") + "')";
  const char* filters[] = {
      "n / k > 2.5", "k / n < 0", "n / k = 'inf'::DOUBLE", "n / k <> 2", "n / k IS NULL", "n / k IS NOT NULL",
      "n / k BETWEEN -1 AND 1", "n / k IN (1.0, 2.0, -0.5)", "n / k NOT IN (1.0, 2.0)", "n / k > 'nan'::DOUBLE",
      "n / k >= 'nan'::DOUBLE", "d / k >= 1", "d / d = 1", "d / d = 'nan'::DOUBLE",
      "d / 0.0 > 0", "d / -0.0 < 0", "1 / d = 0", "f / f > 0.5", "f / 0::FLOAT < 0", "n::DOUBLE > 5.5",
      "i::DOUBLE / 3 > 1000", "n::FLOAT < 2.5", "m = w", "m < w", "m >= w OR n > 90",
  };
  for (const char* where : filters) {
    const std::string query = std::string("SELECT * FROM {t} WHERE ") + where;
    EXPECT_EQ(differing_rows_between(query, tarnel, parquet), 0u) << where;
    EXPECT_EQ(differing_rows_between(query, tarnel, "quotients"), 0u) << where;
  }
  // DuckDB 1.4.4's Parquet file gives every 0.0 of d back as -0.0 (the first
  // zero it met), which turns these quotients' inf into -inf; the Tarnel
  // file keeps each zero's sign, so these answer as DuckDB's own table.
  for (const char* where : {"(n / k) / d < 3", "(n / k) / d > -1"}) {
    EXPECT_EQ(differing_rows_between(std::string("SELECT * FROM {t} WHERE ") + where, tarnel, "quotients"), 0u)
        << where;
  }
  expect_pushed({{"n / k > 2.5", "(cast($.nasf64?)/cast($.kasf64?))"},
                 {"d / k >= 1", "($.d/cast($.kasf64?))"},
                 {"f / f > 0.5", "($.f/$.f)"},
                 {"i::DOUBLE / 3 > 1000", "(cast($.iasf64?)/3f64)"},
                 {"m = w", "(cast($.masdecimal(12,4)?)=$.w)"}},
                tarnel);
}

// The filter of a query as DuckDB's binder plans it, before its optimizers
// run, converted as the scan would take it.
class ConversionErrorTest : public ComputedFilterTest {
 protected:
  TarnelResult<Expression> convert(const std::string& where) {
    std::optional<TarnelResult<Expression>> converted;
    con_->context->RunFunctionInTransaction([&] {
      duckdb::Parser parser;
      parser.ParseQuery("SELECT i FROM " + pushed() + " WHERE " + where);
      duckdb::Planner planner(*con_->context);
      planner.CreatePlan(std::move(parser.statements[0]));
      duckdb::LogicalOperator* op = planner.plan.get();
      while (op->type != duckdb::LogicalOperatorType::LOGICAL_FILTER) op = op->children.at(0).get();
      auto& get = op->children.at(0)->Cast<duckdb::LogicalGet>();
      const auto& bind = get.bind_data->Cast<read_tarnel::TarnelBindData>();
      const ColumnLookup column_of = [&](const duckdb::BoundColumnRefExpression& ref) -> std::optional<FilterColumn> {
        const duckdb::ColumnIndex& id = get.GetColumnIds().at(ref.binding.column_index);
        return read_tarnel::table_column(*bind.table, id.GetPrimaryIndex());
      };
      converted = convert_filter_expression(*op->expressions.at(0), column_of, bind.table->session);
    });
    return std::move(*converted);
  }
};

TEST_F(ConversionErrorTest, FiltersWithoutAnExactFormSayWhy) {
  struct Case {
    const char* where;
    const char* message;
  };
  const Case cases[] = {
      {"n % 2 = 0", "Unsupported DuckDB operator %"},
      {"i // 2 = 3", "Unsupported DuckDB operator //"},
      {"array_length(l, 2) = 1",
       "array_length pushdown supports only the one-argument form or an explicit first dimension"},
      {"i IN (n, 5)", "Failed to cast sub-expression"},
      {"upper(s) = 'X'", "Unsupported scalar function expression upper"},
      {"n IS DISTINCT FROM i", "Unsupported DuckDB operator"},
      {"big + big > 0", "could overflow BIGINT"},
      {"i::TINYINT = t", "could overflow TINYINT"},
      {"i::DOUBLE > 5.5", "CAST(i AS DOUBLE) could round values beyond 2^53"},
      {"i / t IS NULL", "CAST(i AS DOUBLE) could round values beyond 2^53"},
      {"TRY_CAST(n AS DOUBLE) > 5.5", "Couldn't convert DuckDB expression TRY_CAST(n AS DOUBLE)"},
  };
  for (const Case& c : cases) {
    TarnelResult<Expression> converted = convert(c.where);
    ASSERT_FALSE(converted.ok()) << c.where;
    EXPECT_NE(converted.error().to_string().find(c.message), std::string::npos)
        << c.where << ": " << converted.error().to_string();
  }
  // The same path converts what has an exact form; without the statistics'
  // ranges (none here) only arithmetic that fits any values of its types.
  for (const char* where :
       {"CAST(n AS BIGINT) < i", "t::INTEGER + t::INTEGER > n", "strlen(s) > n", "n::DOUBLE = t::DOUBLE", "n / t IS NULL"}) {
    TarnelResult<Expression> converted = convert(where);
    EXPECT_TRUE(converted.ok()) << where << ": " << converted.error().to_string();
  }
}

}  // namespace
}  // namespace tarnel::sql
