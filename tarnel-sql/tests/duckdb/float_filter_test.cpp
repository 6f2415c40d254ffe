// Comparisons of FLOAT and DOUBLE columns with constants reach the scan and
// answer exactly as DuckDB over its own table: NaN (of either sign) above
// every number and equal to itself, -0.0 equal to 0.0, nulls never matching,
// whatever encodings the file holds and whichever zones its statistics rule
// out.

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;
using testing::strategy_named;

// Five zones of 8,192 rows: sorted numbers with nulls, every edge value, only
// NaN, sorted numbers above the others, and decimals with values that do not
// encode as decimals (and -0.0) among them. {T} is the type, {SUB} its least
// subnormal and {MAX} its greatest finite value.
constexpr const char* kValues = R"(
  CASE WHEN i < 8192 THEN CASE WHEN i % 97 = 0 THEN NULL ELSE ((i - 4096) / 8)::{T} END
       WHEN i < 16384 THEN CASE i % 15 WHEN 0 THEN 'NaN'::{T} WHEN 1 THEN -('NaN'::{T}) WHEN 2 THEN -0.0::{T}
                                       WHEN 3 THEN 0.0::{T} WHEN 4 THEN 'inf'::{T} WHEN 5 THEN '-inf'::{T}
                                       WHEN 6 THEN {SUB}::{T} WHEN 7 THEN -{SUB}::{T} WHEN 8 THEN {MAX}::{T}
                                       WHEN 9 THEN -{MAX}::{T} WHEN 10 THEN NULL WHEN 11 THEN 1.5::{T}
                                       ELSE (i % 100 - 50)::{T} / 4 END
       WHEN i < 24576 THEN 'NaN'::{T}
       WHEN i < 32768 THEN (1000 + (i - 24576) / 64)::{T}
       ELSE CASE WHEN i % 10 = 0 THEN -0.0::{T} WHEN i % 7 = 0 THEN (i * 0.7071067811865476)::{T}
                 ELSE (i % 1000 / 100)::{T} END END)";

// The constants compared with: NaN of both signs, both zeros, infinities,
// the extremes, stored values, values between stored ones, and outside them.
constexpr const char* kConstants[] = {
    "'NaN'::{T}", "-('NaN'::{T})", "0.0::{T}", "-0.0::{T}", "'inf'::{T}", "'-inf'::{T}", "{SUB}::{T}",
    "-{SUB}::{T}", "{MAX}::{T}", "-{MAX}::{T}", "1.5::{T}", "1.3::{T}", "-512::{T}", "511.875::{T}",
    "1000.5::{T}", "1e-300::{T}", "5.5::{T}", "-7::{T}",
};

// The bounds of BETWEEN, taken in both orders.
constexpr const char* kBounds[] = {
    "'NaN'::{T}", "0.0::{T}", "-0.0::{T}", "'inf'::{T}", "'-inf'::{T}", "{SUB}::{T}", "1.3::{T}", "1.5::{T}",
    "-512::{T}", "1000.5::{T}", "-{MAX}::{T}",
};

struct FloatType {
  const char* column;
  const char* type;
  const char* subnormal;
  const char* max;
};

constexpr FloatType kTypes[] = {
    {"d", "DOUBLE", "5e-324", "1.7976931348623157e308"},
    {"f", "FLOAT", "1e-45", "3.4028235e38"},
};

std::string with_type(std::string text, const FloatType& type) {
  auto put = [&](const std::string& name, const std::string& value) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, name.size(), value);
  };
  put("{T}", type.type);
  put("{SUB}", type.subnormal);
  put("{MAX}", type.max);
  return text;
}

class FloatFilterTest : public ReadTarnelTest {
 protected:
  void SetUp() override {
    std::string select = "SELECT i";
    for (const FloatType& type : kTypes) select += ", " + with_type(kValues, type) + " AS " + type.column;
    select += " FROM range(40960) t(i)";
    ASSERT_FALSE(con_->Query("CREATE TABLE native AS " + select)->HasError());
  }
};

// The native table written by each strategy, a test of its own: each test
// checks hundreds of filters over the file.
class FloatFilterFileTest : public FloatFilterTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    FloatFilterTest::SetUp();
    path_ = write_file(GetParam(), "SELECT * FROM native", 8192, strategy_named(GetParam()));
  }

  // The rows of the file that `where` selects with push-down, against the native table's.
  void expect_same_rows(const std::string& where) {
    EXPECT_EQ(differing_rows("SELECT i FROM {t} WHERE " + where, "native", path_), 0u) << where;
  }

  std::string path_;
};

TEST_P(FloatFilterFileTest, ComparisonsWithEveryKindOfConstantAnswerAsDuckDB) {
  for (const FloatType& type : kTypes) {
    const std::string x = type.column;
    for (const char* constant : kConstants) {
      const std::string c = with_type(constant, type);
      for (const char* op : {" = ", " <> ", " < ", " <= ", " > ", " >= "}) expect_same_rows(x + op + c);
      expect_same_rows(c + " < " + x);
    }
  }
}

TEST_P(FloatFilterFileTest, BetweenAnyTwoBoundsAnswersAsDuckDB) {
  for (const FloatType& type : kTypes) {
    for (const char* low : kBounds) {
      for (const char* high : kBounds) {
        expect_same_rows(std::string(type.column) + " BETWEEN " + with_type(low, type) + " AND " + with_type(high, type));
      }
    }
  }
}

TEST_P(FloatFilterFileTest, ListsAndDisjunctionsAnswerAsDuckDB) {
  for (const FloatType& type : kTypes) {
    for (const char* where : {
             "{x} IN (0.0::{T}, 'NaN'::{T})", "{x} IN (-0.0::{T}, 1.5::{T}, 'inf'::{T})",
             "{x} NOT IN (0.0::{T}, 1.5::{T})", "{x} NOT IN ('NaN'::{T})", "{x} > 1000.5::{T} OR i = 3",
             "{x} < -0.0::{T} OR i < 5", "{x} BETWEEN 1.0::{T} AND 2.0::{T} OR i > 40000",
             "{x} >= 0.0::{T} AND {x} < 'NaN'::{T}", "{x} > -1::{T} AND {x} <= 1000.5::{T} AND {x} <> 0.0::{T}",
             "{x} = 'NaN'::{T} OR {x} = 0.0::{T}", "({x} < -100::{T} OR {x} > 1000::{T}) AND i % 3 = 0",
             // constants DuckDB casts itself: integers, decimals, and the column on the right
             "{x} > 1.5", "{x} BETWEEN 1 AND 2.5", "{x} <= 0", "-0.5 <= {x}", "{x} = -0.0", "{x} < 1e300",
         }) {
      std::string text = with_type(where, type);
      for (size_t at = text.find("{x}"); at != std::string::npos; at = text.find("{x}")) text.replace(at, 3, type.column);
      expect_same_rows(text);
    }
  }
}

// Files without a NaN give DuckDB their bounds, which DuckDB then prunes and
// drops filters by: the answers stay DuckDB's where a zero or an infinity is
// the bound, where -0.0 and 0.0 meet at it, and for NaN constants.
TEST_F(FloatFilterTest, BoundsOfFilesWithoutNaNsAnswerAsDuckDB) {
  const char* subsets[] = {
      "NOT isnan(d) AND NOT isnan(f)",
      "d >= 0 AND f >= 0",   // a zero, of either sign, is the minimum
      "d <= 0 AND f <= 0",   // and the maximum
      "d = 0 AND f = 0",     // both zeros only
  };
  for (size_t n = 0; n < std::size(subsets); ++n) {
    const std::string table = "no_nan_" + std::to_string(n);
    ASSERT_FALSE(con_->Query("CREATE TABLE " + table + " AS SELECT * FROM native WHERE " + subsets[n])->HasError());
    const std::string path = write_file(table, "SELECT * FROM " + table, 4096);
    for (const FloatType& type : kTypes) {
      const std::string x = type.column;
      for (const char* constant : {"'NaN'::{T}", "0.0::{T}", "-0.0::{T}", "'inf'::{T}", "'-inf'::{T}", "1.5::{T}"}) {
        const std::string c = with_type(constant, type);
        for (const char* op : {" = ", " <> ", " < ", " <= ", " > ", " >= "}) {
          for (const char* select : {"SELECT count(*) FROM {t} WHERE ", "SELECT i FROM {t} WHERE "}) {
            const std::string query = select + x + op + c;
            EXPECT_EQ(differing_rows(query, table, path), 0u) << query << " over " << subsets[n];
          }
        }
      }
      const std::string whole = "SELECT count(*), min(" + x + "), max(" + x + ") FROM {t} WHERE " + x + " BETWEEN " +
                                with_type("-0.0::{T} AND 'inf'::{T}", type);
      EXPECT_EQ(differing_rows(whole, table, path), 0u) << whole << " over " << subsets[n];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, FloatFilterFileTest, ::testing::Values("canonical", "btrblocks", "compact"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace tarnel::sql
