#pragma once
// Random tables and random filters over them, shared by the differential
// test of read_tarnel against DuckDB over Parquet and by the benchmark that
// times the same filters on both sides (tn-random-filters).

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tarnel::test {

// A hash of the row's `i` that differs by column (`salt`) and by seed.
inline std::string h(uint64_t seed, uint64_t salt) {
  return "hash(i + " + std::to_string((seed * 64 + salt) * 1000003) + ")";
}

// `rows` rows, every column a function of `i`; the shares of nulls vary
// with the seed. Integers of several widths, floats with NaN, a decimal,
// strings of few values (`s`, `k`) and of many (`u`), a date, a timestamp,
// a flag, a struct and a list. Sorted, the rows come in runs (and
// dictionaries) for the encodings.
inline std::string random_filter_table_sql(uint64_t seed, uint64_t rows, bool sorted) {
  const std::string nulls = std::to_string(2 + seed % 5);
  const auto null_when = [&](uint64_t salt) { return "CASE WHEN " + h(seed, salt) + " % " + nulls + " = 0 THEN NULL "; };
  std::string sql = "SELECT i, " + null_when(1) + "ELSE (" + h(seed, 2) + " % 41)::INTEGER - 20 END AS a, " +
                    "(" + h(seed, 3) + " % 1000)::INTEGER AS b, " +
                    null_when(4) + "ELSE (" + h(seed, 5) + " % 100000)::BIGINT - 50000 END AS n, " +
                    "((" + h(seed, 6) + " % 200)::INTEGER - 100)::TINYINT AS t, " +
                    null_when(7) + "WHEN " + h(seed, 7) + " % 97 = 1 THEN 'nan'::DOUBLE ELSE ((" + h(seed, 8) +
                    " % 2000)::INTEGER - 1000) / 8.0 END AS f, " +
                    "((" + h(seed, 9) + " % 1000)::INTEGER / 4.0)::FLOAT AS r, " +
                    null_when(10) + "ELSE ((" + h(seed, 11) + " % 20000)::INTEGER / 100.0)::DECIMAL(9, 2) END AS dec, " +
                    null_when(12) + "ELSE ['alpha', 'beta', 'gamma', 'Delta', '', 'épsilon', 'zeta'][(" + h(seed, 13) +
                    " % 7)::INTEGER + 1] END AS s, " +
                    "'k' || (" + h(seed, 14) + " % 50) AS k, " +
                    null_when(27) + "ELSE 'https://example.org/item/' || (" + h(seed, 28) + " % 100000) END AS u, " +
                    null_when(15) + "ELSE DATE '2020-01-01' + (" + h(seed, 16) + " % 400)::INTEGER END AS d, " +
                    "TIMESTAMP '2021-01-01' + INTERVAL ((" + h(seed, 17) + " % 1000000)::BIGINT) SECOND AS ts, " +
                    null_when(18) + "ELSE " + h(seed, 19) + " % 2 = 0 END AS flag, " +
                    null_when(20) + "ELSE {'x': (" + h(seed, 21) + " % 30)::INTEGER, 'y': CASE WHEN " + h(seed, 22) +
                    " % 4 = 0 THEN NULL ELSE 'y' || (" + h(seed, 23) + " % 5) END} END AS st, " +
                    null_when(24) + "ELSE list_transform(range((" + h(seed, 25) + " % 4)::BIGINT), x -> (x * 3 + " +
                    h(seed, 26) + " % 10)::INTEGER) END AS l " +
                    "FROM (SELECT range::BIGINT AS i FROM range(" + std::to_string(rows) + "))";
  return sorted ? "SELECT * FROM (" + sql + ") ORDER BY s, a, d, i" : sql;
}

enum class Kind { Int, Big, Float, Decimal, Text, Date, Timestamp };

// Random WHERE expressions over that table's columns, nested at most
// `depth` deep: comparisons of values with constants and with each other,
// arithmetic, casts, searched CASE (boolean CASEs nested with constant and
// column branches too), coalesce, nullif, greatest/least, string functions
// and lengths in bytes, LIKE/ILIKE, regexp_matches, IN/NOT IN, BETWEEN,
// IS [NOT] NULL, NOT/AND/OR, struct members and list functions.
class RandomFilterGenerator {
 public:
  explicit RandomFilterGenerator(uint64_t seed) : rng_(seed) {}

  std::string predicate(int depth) {
    if (depth <= 0) return comparison(0);
    switch (pick(13)) {
      case 0: return "NOT (" + predicate(depth - 1) + ")";
      case 1: return "(" + predicate(depth - 1) + " AND " + predicate(depth - 1) + ")";
      case 2: return "(" + predicate(depth - 1) + " OR " + predicate(depth - 1) + ")";
      case 3:
        return "(CASE WHEN " + predicate(depth - 1) + " THEN " + predicate(depth - 1) + " ELSE " +
               predicate(depth - 1) + " END)";
      case 4: return nested_case(depth);
      default: return comparison(depth - 1);
    }
  }

  // A boolean CASE `levels` deep, as the scan's rewrite of a CASE with
  // constant branches sees them: first pairs whose branches are the nullable
  // flag or conditions, then pairs of constant branches (null too), then an
  // ELSE, a constant mostly, or none. While the levels last, one of the
  // first pairs' branches or the ELSE is the CASE of the next level. The
  // innermost level's conditions are mostly ones that the statistics or a
  // dictionary decide, the outer levels' mostly lengths in bytes and other
  // string conditions. The scan rewrites the constant pairs as And and Or,
  // answers decided conditions without their columns, and evaluates a
  // branch that may fail (a length is cast to compare) only on the rows it
  // gives.
  std::string nested_case(int levels) {
    const size_t kept = pick(3), constant = kept == 0 ? 1 + pick(2) : pick(3);
    const size_t otherwise = pick(4);  // none, a column or condition, a constant
    const size_t slots = kept + (otherwise == 1 ? 1 : 0);
    const size_t nested = levels > 1 && slots > 0 ? pick(slots) : SIZE_MAX;
    const auto branch = [&](size_t slot) { return slot == nested ? nested_case(levels - 1) : case_branch(); };
    std::string sql = "(CASE";
    for (size_t k = 0; k < kept; ++k) sql += " WHEN " + case_condition(levels) + " THEN " + branch(k);
    for (size_t k = 0; k < constant; ++k) sql += " WHEN " + case_condition(levels) + " THEN " + case_constant();
    if (otherwise == 1) sql += " ELSE " + branch(kept);
    if (otherwise > 1) sql += " ELSE " + case_constant();
    return sql + " END)";
  }

 private:
  // Null less often: a null branch keeps its pair from becoming And or Or
  // where more than whether the filter holds matters.
  std::string case_constant() { return one_of<std::string>({"TRUE", "FALSE", "TRUE", "FALSE", "NULL"}); }

  std::string case_branch() {
    switch (pick(4)) {
      case 0:
      case 1: return "flag";
      case 2: return decided();
      default: return comparison(0);
    }
  }

  std::string case_condition(int levels) {
    if (levels == 1) return pick(8) == 0 ? comparison(0) : decided();
    switch (pick(6)) {
      case 0: return decided();
      case 1: return pick(2) == 0 ? "flag" : predicate(1);
      default: return text_condition();
    }
  }

  // Lengths in bytes, which compare as a wider type (by a cast that may
  // fail), and other conditions of strings.
  std::string text_condition() {
    return one_of<std::string>({"strlen(s) > 4", "strlen(u) > 28", "octet_length(k) < 3", "strlen(st.y) = 2",
                                "strlen(u) BETWEEN 27 AND 28", "strlen(s) < 5", "octet_length(u) <> 30",
                                "s > 'beta'", "u LIKE '%/1%'", "starts_with(k, 'k2')"});
  }

  // A condition that the zones' statistics or the dictionary answer for
  // some zones or for all: values no row holds, empty ranges, bounds beyond
  // the values or beyond a zone's.
  std::string decided() {
    return one_of<std::string>({"k = 'zz'", "k IN ('v7', 'v5')", "s = 'omega'", "s IN ('zz', 'épsilon')",
                                "n > 100000", "n BETWEEN 5 AND 3", "a > 20", "a < -20", "a BETWEEN 7 AND -3",
                                "b >= 1000", "d < DATE '2019-06-01'", "ts > TIMESTAMP '2022-01-01'", "a > 15",
                                "d > DATE '2021-01-15'", "strlen(k) > 3"});
  }

  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  template <class T>
  const T& one_of(const std::vector<T>& items) {
    return items[pick(items.size())];
  }
  Kind any_kind() {
    static const std::vector<Kind> kinds{Kind::Int, Kind::Int, Kind::Big, Kind::Float, Kind::Decimal,
                                         Kind::Text, Kind::Text, Kind::Date, Kind::Timestamp};
    return one_of(kinds);
  }

  std::string literal(Kind kind) {
    switch (kind) {
      case Kind::Int: return one_of<std::string>({"0", "1", "-3", "7", "15", "-20", "500", "999", "2147483647"});
      case Kind::Big: return one_of<std::string>({"0", "-50000", "12345", "49999", "-1", "9223372036854775807"});
      case Kind::Float:
        return one_of<std::string>({"0.0", "0.5", "-3.25", "100.125", "'NaN'::DOUBLE", "'Infinity'::DOUBLE", "-0.0"});
      case Kind::Decimal: return one_of<std::string>({"0.00", "12.34", "99.99", "150.5", "200"});
      case Kind::Text:
        return one_of<std::string>({"'alpha'", "'beta'", "'Delta'", "''", "'zz'", "'k7'", "'y3'", "'épsilon'",
                                    "'https://example.org/item/5'"});
      case Kind::Date: return one_of<std::string>({"DATE '2020-01-01'", "DATE '2020-06-15'", "DATE '2021-02-03'"});
      case Kind::Timestamp:
        return one_of<std::string>({"TIMESTAMP '2021-01-01'", "TIMESTAMP '2021-01-06 12:00:00'", "TIMESTAMP '2021-03-01'"});
    }
    return "NULL";
  }

  std::string column(Kind kind) {
    switch (kind) {
      case Kind::Int: return one_of<std::string>({"a", "b", "t", "st.x", "a", "b"});
      case Kind::Big: return one_of<std::string>({"n", "len(l)", "length(s)", "i"});
      case Kind::Float: return one_of<std::string>({"f", "r"});
      case Kind::Decimal: return "dec";
      case Kind::Text: return one_of<std::string>({"s", "k", "st.y", "s", "u"});
      case Kind::Date: return "d";
      case Kind::Timestamp: return "ts";
    }
    return "a";
  }

  // A value of `kind`: a column, a constant, or one computed from them.
  std::string value(Kind kind, int depth) {
    if (depth <= 0 || pick(3) == 0) return pick(5) == 0 ? literal(kind) : column(kind);
    const int d = depth - 1;
    const auto same = [&] { return value(kind, d); };
    switch (pick(7)) {
      case 0: return "(CASE WHEN " + predicate(d) + " THEN " + same() + " ELSE " + same() + " END)";
      case 1: {
        const std::string x = column(kind);
        return pick(2) ? "(CASE WHEN " + x + " IS NULL THEN " + same() + " ELSE " + x + " END)"
                       : "(CASE WHEN " + x + " IS NOT NULL THEN " + x + " ELSE " + same() + " END)";
      }
      case 2: return "coalesce(" + same() + ", " + same() + ")";
      case 3: return "nullif(" + same() + ", " + same() + ")";
      case 4: return std::string(pick(2) ? "greatest(" : "least(") + same() + ", " + same() + ")";
      default: break;
    }
    switch (kind) {
      case Kind::Int:
        return one_of<std::string>({"(" + same() + " + " + same() + ")", "(" + same() + " - " + literal(kind) + ")",
                                    "(" + same() + " * 3)", "abs(" + same() + ")", "(" + same() + " % 7)",
                                    "CAST(" + value(Kind::Big, d) + " AS INTEGER)", "l[1]",
                                    "CAST(" + same() + " AS SMALLINT)"});
      case Kind::Big:
        return one_of<std::string>({"CAST(" + value(Kind::Int, d) + " AS BIGINT)", "(" + same() + " + 1)",
                                    "length(" + value(Kind::Text, d) + ")", "(" + same() + " * " + same() + ")"});
      case Kind::Float:
        return one_of<std::string>({"(" + same() + " + " + same() + ")", "(" + same() + " * 2)",
                                    "CAST(" + value(Kind::Int, d) + " AS DOUBLE)", "abs(" + same() + ")"});
      case Kind::Decimal: return one_of<std::string>({"(" + same() + " + 1.5)", "CAST(" + value(Kind::Int, d) + " AS DECIMAL(9, 2))"});
      case Kind::Text:
        return one_of<std::string>({"lower(" + same() + ")", "upper(" + same() + ")", "(" + same() + " || 'x')",
                                    "substr(" + same() + ", 1, 2)", "trim(" + same() + ")", "concat(" + same() + ", k)",
                                    "replace(" + same() + ", 'a', 'b')", "left(" + same() + ", 3)",
                                    "CAST(" + value(Kind::Int, d) + " AS VARCHAR)"});
      case Kind::Date: return one_of<std::string>({"(" + same() + " + 1)", "CAST(" + value(Kind::Timestamp, d) + " AS DATE)"});
      case Kind::Timestamp: return one_of<std::string>({"CAST(" + value(Kind::Date, d) + " AS TIMESTAMP)", same()});
    }
    return same();
  }

  std::string comparison(int depth) {
    static const std::vector<std::string> ops{" = ", " <> ", " < ", " <= ", " > ", " >= "};
    const Kind kind = any_kind();
    const std::string x = value(kind, depth);
    switch (pick(14)) {
      case 0: return x + " IS NULL";
      case 1: return x + " IS NOT NULL";
      case 2: return x + " BETWEEN " + literal(kind) + " AND " + literal(kind);
      case 3: {
        std::string items = literal(kind);
        for (size_t n = pick(6); n > 0; --n) items += ", " + (pick(8) == 0 ? std::string("NULL") : literal(kind));
        return x + (pick(2) ? " IN (" : " NOT IN (") + items + ")";
      }
      case 4: {
        static const std::vector<std::string> patterns{"'a%'", "'%a'", "'%et%'", "'_eta'", "'Delta'", "'%'", "''", "'k1%'"};
        const std::string text = value(Kind::Text, depth);
        return text + one_of<std::string>({" LIKE ", " NOT LIKE ", " ILIKE ", " NOT ILIKE "}) + one_of(patterns);
      }
      case 5:
        return "regexp_matches(" + value(Kind::Text, depth) + ", " +
               one_of<std::string>({"'^a'", "'ta$'", "'[bg]'", "'^$'", "'k[0-3]'"}) + ")";
      case 6:
        return one_of<std::string>({"flag", "NOT flag", "flag IS NULL", "flag = " + std::string(pick(2) ? "true" : "false"),
                                    "st IS NULL", "l IS NULL", "list_contains(l, " + literal(Kind::Int) + ")",
                                    "len(l) > " + std::to_string(pick(4)), "isnan(f)",
                                    "starts_with(" + value(Kind::Text, depth) + ", 'ga')",
                                    "contains(" + value(Kind::Text, depth) + ", 'l')"});
      case 7:
      case 8: return x + one_of(ops) + value(kind, depth);
      default: return x + one_of(ops) + literal(kind);
    }
  }

  std::mt19937_64 rng_;
};

}  // namespace tarnel::test
