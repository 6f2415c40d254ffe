// LIKE and equality over FSST arrays against DuckDB's answers on the same
// strings: escapes, % and _ at every position, empty strings, non-ASCII.
#include <duckdb.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/like/like.hpp>
#include <tarnel/array/scalar_fn/typed.hpp>

#include "fsst_test_env.hpp"

namespace tarnel::fsst::testing {
namespace {

// Compares two answers to each LIKE and equality question: one from a scalar function array over
// an FSST-compressed column, one from SQL run in an in-memory DuckDB. Both sides start from
// kStrings, which fsst_strings compresses and duckdb_column spells out as a VALUES list, so entry
// i of either result vector speaks of the same string. Results are optional bools, which keeps a
// null distinct from false when the vectors are compared.
const std::vector<std::string> kStrings = {
    "", "a", "ab", "abc", "abcabc", "aaab", "ba", "b%c", "a_c", "a\\c", "%", "_", "\\", "héllo", "hé", "ü%ü",
    "https://example.com/x", "http://example.org", "xabcx", "cab",
};

// The C++ literals double the backslashes: "a\\%%" is the pattern a\%%, a prefix match on the two
// bytes a%. Shapes such as "a%c", "%c" and "h_llo" are outside what the automaton takes, so they
// have to be answered by decoding.
const std::vector<std::string> kPatterns = {
    "",     "%",    "%%",     "a%",   "ab%",     "abc%",   "%a%",   "%ab%",  "%bc%",    "%aab%", "_",    "_%",
    "%_",   "a_",   "_b%",    "%b_",  "a%c",     "%c",     "abc",   "a\\%%", "%\\_%",   "\\\\%", "%\\\\%", "hé%",
    "%é%",  "h_llo", "%ü\\%%", "http%", "https://%", "%.org", "%x%",   "x%x",   "a__",     "%a_c%",
};

// Doubles single quotes and leaves backslashes alone, as a plain SQL string literal gives them no
// meaning: it's becomes 'it''s', and a\%% arrives at LIKE unchanged.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::vector<std::optional<bool>> duckdb_column(duckdb::Connection& con, const std::string& expr) {
  std::string values;
  for (size_t i = 0; i < kStrings.size(); ++i) {
    if (i) values += ", ";
    values += "(" + std::to_string(i) + ", " + quoted(kStrings[i]) + ")";
  }
  // SQL promises no row order by itself; the index i travels with each string so that sorting
  // restores the order of kStrings.
  auto result = con.Query("SELECT " + expr + " FROM (VALUES " + values + ") t(i, s) ORDER BY i");
  EXPECT_FALSE(result->HasError()) << result->GetError();
  std::vector<std::optional<bool>> out;
  for (size_t r = 0; r < result->RowCount(); ++r) {
    const duckdb::Value v = result->GetValue(0, r);
    out.push_back(v.IsNull() ? std::nullopt : std::optional<bool>(v.GetValue<bool>()));
  }
  return out;
}

std::vector<std::optional<bool>> bools_of(const ArrayRef& array) {
  ExecutionCtx ctx(session());
  const ArrayRef canonical = tarnel_expect(execute_until_canonical(array, ctx), "canonical");
  std::vector<std::optional<bool>> out;
  for (uint64_t i = 0; i < canonical.len(); ++i) {
    const Scalar s = tarnel_expect(canonical.scalar_at(i, ctx), "scalar");
    out.push_back(s.is_null() ? std::nullopt : s.as_bool().value());
  }
  return out;
}

ArrayRef fsst_strings() {
  Rows rows(kStrings.begin(), kStrings.end());
  return compressed(rows, DType::utf8(Nullability::NonNullable));
}

TEST(FsstDuckDb, LikeMatchesDuckDb) {
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  const ArrayRef fsst = fsst_strings();
  for (const std::string& p : kPatterns) {
    for (bool negated : {false, true}) {
      SCOPED_TRACE(p + (negated ? " negated" : ""));
      const ArrayRef pattern = ConstantArray::make(Scalar::from_str(p), kStrings.size());
      const ArrayRef like =
          *ScalarFnArray::try_new(make_scalar_fn<LikeFn>(LikeOptions{negated, false}), {fsst, pattern});
      // DuckDB's LIKE has no escape character unless ESCAPE names one, so without the clause the
      // backslash patterns would mean something else there.
      const std::string expr = std::string("s ") + (negated ? "NOT " : "") + "LIKE " + quoted(p) + " ESCAPE '\\'";
      EXPECT_EQ(bools_of(like), duckdb_column(con, expr));
    }
  }
}

TEST(FsstDuckDb, EqualityMatchesDuckDb) {
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  const ArrayRef fsst = fsst_strings();
  std::vector<std::string> constants = kStrings;
  // A constant no row holds: = must be false and <> true for every row.
  constants.push_back("not there");
  for (const std::string& c : constants) {
    for (const auto& [op, sql] : {std::pair{Operator::Eq, "="}, std::pair{Operator::NotEq, "<>"}}) {
      SCOPED_TRACE(c + " " + sql);
      const ArrayRef rhs = ConstantArray::make(Scalar::from_str(c), kStrings.size());
      const ArrayRef cmp = *ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{op}), {fsst, rhs});
      EXPECT_EQ(bools_of(cmp), duckdb_column(con, std::string("s ") + sql + " " + quoted(c)));
    }
  }
}

}  // namespace
}  // namespace tarnel::fsst::testing
