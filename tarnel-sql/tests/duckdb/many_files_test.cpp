// read_tarnel over many files (a glob, a list, a list of globs) answers as
// read_parquet over the same rows written as Parquet: the rows, their order,
// the per-file row numbers and the file names, and the columns united by name
// where the files differ.

#include <fstream>
#include <functional>
#include <iterator>

#include "persistent/footer_cache.hpp"

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

// The rows of part `k`: 1,500 each, written in chunks of 400 rows so that
// every file has several splits.
std::string part_rows(int k, const std::string& extra_columns = "") {
  return "SELECT range::BIGINT AS i, (range % 7)::INTEGER AS m, "
         "CASE WHEN range % 5 = 0 THEN NULL ELSE 'p" + std::to_string(k) + "-' || (range % 13) END AS s" +
         extra_columns + " FROM range(" + std::to_string(k * 1500) + ", " + std::to_string((k + 1) * 1500) + ")";
}

// The file name without its directory and extension, alike for both formats.
constexpr const char* kBaseName = "regexp_replace(filename, '^.*/|\\.(tarnel|parquet)$', '', 'g')";

class ManyFilesTest : public ReadTarnelTest {
 protected:
  // Each part as `name_k.tarnel` and `name_k.parquet`.
  void write_parts(const std::string& name, int parts, const std::function<std::string(int)>& rows) {
    for (int k = 0; k < parts; ++k) {
      const std::string file = name + "_" + std::to_string(k);
      write_file(file, rows(k), 400);
      write_parquet(file, rows(k));
    }
  }

  // `{t}` over the Tarnel files and the Parquet files that `names` (a glob or
  // a list, with `{x}` for the extension) name.
  void expect_same(const std::string& query, const std::string& names, const std::string& parquet_options = "") {
    const std::string tarnel = replace_extension(names, "tarnel");
    const std::string parquet = replace_extension(names, "parquet");
    for (const std::string& options : {std::string(), std::string(", predicate_pushdown := false")}) {
      EXPECT_EQ(differing_rows_between(query, "read_tarnel(" + tarnel + options + ")",
                                       "read_parquet(" + parquet + parquet_options + ")"),
                0u)
          << query << " over " << tarnel << options;
    }
  }

  std::string replace_extension(std::string text, const std::string& extension) {
    for (size_t at = text.find("{x}"); at != std::string::npos; at = text.find("{x}")) text.replace(at, 3, extension);
    for (size_t at = text.find("{d}"); at != std::string::npos; at = text.find("{d}", at + dir_.size())) {
      text.replace(at, 3, dir_);
    }
    return text;
  }

  // The single value of `query`, as text.
  std::string value_of(const std::string& query) {
    auto result = con_->Query(query);
    EXPECT_FALSE(result->HasError()) << result->GetError();
    if (result->HasError() || result->RowCount() == 0) return "<none>";
    return result->GetValue(0, 0).ToString();
  }

  std::string error_of(const std::string& query) {
    auto result = con_->Query(query);
    return result->HasError() ? result->GetError() : "<no error>";
  }
};

TEST_F(ManyFilesTest, GlobsAndListsAnswerAsParquet) {
  write_parts("part", 4, [](int k) { return part_rows(k); });
  write_file("empty", part_rows(0) + " LIMIT 0");
  write_parquet("empty", part_rows(0) + " LIMIT 0");
  const char* sources[] = {
      "'{d}/part_*.{x}'",                                        // a glob
      "['{d}/part_2.{x}', '{d}/part_0.{x}', '{d}/part_3.{x}']",  // a list, not in name order
      "['{d}/part_[01].{x}', '{d}/part_3.{x}']",                 // a list holding a glob
      "['{d}/part_1.{x}']",                                      // a list of one
      "['{d}/empty.{x}', '{d}/part_1.{x}', '{d}/empty.{x}']",    // files without rows
  };
  const char* queries[] = {
      "SELECT i, m, s FROM {t}",
      "SELECT count(*), sum(i), min(s), max(m) FROM {t}",
      "SELECT file_row_number, i FROM {t}",
      "SELECT " "regexp_replace(filename, '^.*/|\\.(tarnel|parquet)$', '', 'g') AS f, count(*), min(file_row_number), "
      "max(file_row_number) FROM {t} GROUP BY f",
      "SELECT i, s FROM {t} WHERE file_row_number IN (0, 399, 400, 1499)",
      "SELECT i FROM {t} WHERE i BETWEEN 1400 AND 1600 OR i = 5999",  // across a file boundary
      "SELECT i, m FROM {t} WHERE m = 3 AND s IS NOT NULL",
      "SELECT i FROM {t} WHERE filename LIKE '%part_1.%'",
      // order across files: DuckDB keeps the scan's order through a LIMIT
      "SELECT i, file_row_number FROM {t} LIMIT 7 OFFSET 1497",
  };
  for (const char* source : sources) {
    for (const char* query : queries) expect_same(query, source, ", file_row_number = true");
  }
}

// A list that names a file twice reads it twice, each row once per naming,
// whatever the plan: DuckDB's late materialization (a top-N of columns
// outside its order, a LIMIT far into the rows) finds its rows again by the
// file's place in the list and the row number, which tell the namings apart.
TEST_F(ManyFilesTest, AFileNamedTwiceGivesEachRowOncePerNaming) {
  const std::string twice = "SELECT range::BIGINT AS id, (hash(range) % 50)::INTEGER AS h, 'v' || range AS s "
                            "FROM range(100000)";
  write_file("twice", twice, 8192);
  write_parquet("twice", twice);
  write_parts("mf", 3, [](int k) { return part_rows(k); });
  const char* sources[] = {
      "['{d}/twice.{x}', '{d}/twice.{x}']",
      "['{d}/mf_1.{x}', '{d}/mf_*.{x}']",
  };
  const char* queries[] = {
      "SELECT * FROM {t} ORDER BY 2, 1 LIMIT 1",    // top-N of columns outside its order
      "SELECT * FROM {t} ORDER BY 1 DESC LIMIT 7",
      "SELECT * FROM {t} LIMIT 1 OFFSET 99999",
      "SELECT * FROM {t} LIMIT 4",
      "SELECT * FROM {t} LIMIT 3 OFFSET 1499",      // across the namings' boundary
      "SELECT count(*), count(DISTINCT s), min(s), max(s) FROM {t}",
      "SELECT * FROM {t}",
      "SELECT file_index, count(*) FROM {t} GROUP BY ALL",
  };
  for (const char* source : sources) {
    for (const char* query : queries) expect_same(query, source);
  }
}

TEST_F(ManyFilesTest, ManyMoreFilesThanAreReadAheadKeepTheirOrder) {
  // Files of a split each, many more than are started at once with two
  // threads: the rows still come file after file, whichever file's reads
  // end first.
  ASSERT_FALSE(con_->Query("SET threads = 2")->HasError());
  const int files = 40;
  write_parts("many", files, [](int k) {
    return "SELECT range::BIGINT AS i FROM range(" + std::to_string(k * 50) + ", " + std::to_string((k + 1) * 50) + ")";
  });
  for (int k = 0; k < files; k += 3) {
    const std::string query = "SELECT i, file_row_number FROM {t} LIMIT 3 OFFSET " + std::to_string(k * 50 + 48);
    expect_same(query, "'{d}/many_*.{x}'", ", file_row_number = true");
  }
  expect_same("SELECT count(*), sum(i), min(i), max(i) FROM {t}", "'{d}/many_*.{x}'");
  EXPECT_EQ(value_of("SELECT bool_and(i = file_row_number + 50 * regexp_extract(filename, 'many_(\\d+)', 1)::INT) "
                     "FROM read_tarnel('" + dir_ + "/many_*.tarnel')"),
            "true");
}

TEST_F(ManyFilesTest, TinyEmptyAndRuledOutFilesBetweenOthersKeepRowsAndOrder) {
  // Files of three rows, every fifth without rows, and a filter whose
  // statistics rule out the files in the middle: the files left keep their
  // own row numbers and names, and their rows come file after file.
  const int files = 30;
  write_parts("tiny", files, [](int k) {
    return "SELECT range::BIGINT AS i, (range % 2)::INTEGER AS m FROM range(" + std::to_string(k * 3) + ", " +
           std::to_string((k + 1) * 3) + ")" + (k % 5 == 4 ? " LIMIT 0" : "");
  });
  const char* queries[] = {
      "SELECT i, file_row_number FROM {t}",
      "SELECT i, file_row_number FROM {t} WHERE i < 10 OR i >= 80",  // files 4 to 26 ruled out
      "SELECT i FROM {t} WHERE i BETWEEN 40 AND 41",                 // one file left
      "SELECT i FROM {t} WHERE i > 1000",                            // none left
      // every file planned and read, none keeping a row: one take meets the
      // ends of files it started itself
      "SELECT i FROM {t} WHERE m <> 0 AND m <> 1",
      "SELECT count(*), sum(i) FROM {t} WHERE m = 1 AND (i < 7 OR i > 85)",
      "SELECT " "regexp_replace(filename, '^.*/|\\.(tarnel|parquet)$', '', 'g') AS f, i FROM {t} WHERE i % 11 = 0",
      // a LIMIT over many files: DuckDB keeps the scan's order through it
      "SELECT i, file_row_number FROM {t} LIMIT 4 OFFSET 10",
      "SELECT i FROM {t} WHERE i >= 80 LIMIT 2",
  };
  for (const int threads : {1, 4}) {
    ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
    for (const char* query : queries) expect_same(query, "'{d}/tiny_*.{x}'", ", file_row_number = true");
  }
}

// A folder of many small files written by one partitioned COPY, more than
// a bind checks and opens on one thread: filters that the files' statistics
// rule most files out by, and filters every file must be read for, answer as
// DuckDB over the same rows as Parquet, with the paths' columns and without.
TEST_F(ManyFilesTest, FilteredScansOverAFolderOfManySmallFilesAnswerAsParquet) {
  const int files = static_cast<int>(kFilesKeptOpen) + 44;
  const std::string rows = "SELECT range // 20 AS n, (range // 20)::BIGINT AS block, (hash(range) % 1000)::BIGINT AS k, "
                           "'v' || (hash(range + 1) % 10) AS s, range * 0.25 AS f FROM range(" +
                           std::to_string(files * 20) + ")";
  for (const char* format : {"tarnel", "parquet"}) {
    auto copied = con_->Query("COPY (" + rows + ") TO '" + dir_ + "/folder_" + format + "' (FORMAT " + format +
                              ", PARTITION_BY (n))");
    ASSERT_FALSE(copied->HasError()) << copied->GetError();
  }
  const char* queries[] = {
      "SELECT count(*) FROM {t} WHERE s = 'v3' AND k < 10",
      "SELECT count(*), sum(k), min(f) FROM {t} WHERE s = 'v3' AND block < 30",  // most files ruled out
      "SELECT block, k, s FROM {t} WHERE k >= 995 OR block = 150 ORDER BY ALL",
      "SELECT count(*) FROM {t} WHERE block > 100000",  // every file ruled out
      "SELECT block, k FROM {t} WHERE s = 'v1' AND k < 20 ORDER BY k DESC, block LIMIT 5",
  };
  for (const char* query : queries) {
    for (const char* hive : {"", ", hive_partitioning := false"}) {
      expect_same(query, std::string("'{d}/folder_{x}/*/*.{x}'") + hive);
    }
  }
}

TEST_F(ManyFilesTest, FilesWithDifferentColumnsAreUnitedByName) {
  // Part 0 lacks `x`, part 1 adds it, part 2 has the columns in another order.
  write_file("mixed_0", part_rows(0), 400);
  write_parquet("mixed_0", part_rows(0));
  write_file("mixed_1", part_rows(1, ", range * 2 AS x"), 400);
  write_parquet("mixed_1", part_rows(1, ", range * 2 AS x"));
  const std::string reordered = "SELECT 'q' || (range % 3) AS s, range * 3 AS x, range::BIGINT AS i, (range % 7)::INTEGER AS m "
      "FROM range(3000, 4500)";
  write_file("mixed_2", reordered, 400);
  write_parquet("mixed_2", reordered);
  const char* queries[] = {
      "SELECT * FROM {t}",
      "SELECT i, x FROM {t} WHERE x IS NULL",
      "SELECT i, x FROM {t} WHERE x > 3000 AND x < 9500",  // on a column some files lack
      "SELECT count(x), sum(x), count(*) FROM {t}",
      "SELECT i FROM {t} WHERE i % 100 = 1",
      // late materialization, over a column some files lack
      "SELECT * FROM {t} ORDER BY i DESC LIMIT 3",
      "SELECT * FROM {t} LIMIT 3 OFFSET 2999",
  };
  for (const char* query : queries) expect_same(query, "'{d}/mixed_*.{x}'", ", union_by_name = true");

  // The columns in the order they first appear over the files in the
  // order of the list, as DuckDB's read_parquet unites them.
  const auto names_of = [&](const std::string& extension) {
    const std::string list = "['" + dir_ + "/mixed_2." + extension + "', '" + dir_ + "/mixed_1." + extension + "', '" +
                             dir_ + "/mixed_0." + extension + "']";
    auto described = con_->Query("DESCRIBE SELECT * FROM read_" + extension + "(" + list + ", union_by_name := true)");
    EXPECT_FALSE(described->HasError()) << described->GetError();
    std::vector<std::string> names;
    for (duckdb::idx_t row = 0; !described->HasError() && row < described->RowCount(); ++row) {
      names.push_back(described->GetValue(0, row).ToString());
    }
    return names;
  };
  EXPECT_EQ(names_of("tarnel"), (std::vector<std::string>{"s", "x", "i", "m"}));
  EXPECT_EQ(names_of("tarnel"), names_of("parquet"));
  const std::string list = "['" + dir_ + "/mixed_2.tarnel', '" + dir_ + "/mixed_1.tarnel', '" + dir_ + "/mixed_0.tarnel']";
  // ... while the rows come in the order of the list.
  EXPECT_EQ(value_of("SELECT i FROM read_tarnel(" + list + ") LIMIT 1"), "3000");
  // union_by_name := false is the default, as in DuckDB: it unites them too.
  const std::string first_only = "read_tarnel('" + dir_ + "/mixed_*.tarnel', union_by_name := false)";
  EXPECT_EQ(value_of("SELECT count(m) || ' ' || count(x) FROM " + first_only),
            value_of("SELECT count(m) || ' ' || count(x) FROM read_tarnel('" + dir_ + "/mixed_*.tarnel')"));
  const std::string alike = "read_tarnel(['" + dir_ + "/mixed_0.tarnel', '" + dir_ + "/mixed_0.tarnel'], union_by_name := false)";
  EXPECT_EQ(value_of("SELECT count(*) FROM " + alike), "3000");
}

// A column of text in one file and of bytes in another reads as bytes,
// whichever file comes first. So does a member of a struct or a list, and a
// column each file holds one value of (which the writer keeps as a
// constant). Filters on such a column stay with DuckDB, which sees every
// file's values in the table's type.
TEST_F(ManyFilesTest, TextInOneFileAndBytesInAnotherReadTogether) {
  write_file("text_0", "SELECT range::BIGINT AS i, 'a' || range AS v FROM range(3)");
  write_file("text_1", "SELECT range::BIGINT AS i, ('b' || range)::BLOB AS v FROM range(3)");
  write_file("bytes_0", "SELECT range::BIGINT AS i, ('b' || range)::BLOB AS v FROM range(3)");
  write_file("bytes_1", "SELECT range::BIGINT AS i, 'a' || range AS v FROM range(3)");
  write_file("one_0", "SELECT range::BIGINT AS i, 'a' AS v FROM range(3000)");
  write_file("one_1", "SELECT range::BIGINT AS i, 'b'::BLOB AS v FROM range(3000)");
  write_file("ones_0", "SELECT range::BIGINT AS i, 'b'::BLOB AS v FROM range(3000)");
  write_file("ones_1", "SELECT range::BIGINT AS i, 'a' AS v FROM range(3000)");
  write_file("nested_0", "SELECT {'k': range, 'v': 'a' || range} AS r, ['a' || range, 'x'] AS l FROM range(3)");
  write_file("nested_1", "SELECT {'k': range, 'v': ('b' || range)::BLOB} AS r, "
                         "[('b' || range)::BLOB, 'y'::BLOB] AS l FROM range(3)");
  struct Case {
    std::string query;
    std::string answer;
  } cases[] = {
      {"SELECT typeof(v) FROM read_tarnel('{d}/text_*.tarnel') LIMIT 1", "BLOB"},
      {"SELECT string_agg(v, ',' ORDER BY v) FROM read_tarnel('{d}/text_*.tarnel')", "a0,a1,a2,b0,b1,b2"},
      {"SELECT count(*) FROM read_tarnel('{d}/text_*.tarnel') WHERE v = 'b1'", "1"},
      {"SELECT count(*) FROM read_tarnel('{d}/text_*.tarnel') WHERE v >= 'a2' AND i < 2", "2"},
      {"SELECT typeof(v) FROM read_tarnel('{d}/bytes_*.tarnel') LIMIT 1", "BLOB"},
      {"SELECT count(*) FROM read_tarnel('{d}/bytes_*.tarnel') WHERE v = 'a2'::BLOB", "1"},
      {"SELECT string_agg(v::VARCHAR, ',' ORDER BY v) FROM read_tarnel('{d}/bytes_*.tarnel')", "a0,a1,a2,b0,b1,b2"},
      // one value in each file
      {"SELECT any_value(typeof(v)) || ' ' || string_agg(DISTINCT v, ',' ORDER BY v) "
       "FROM read_tarnel('{d}/one_*.tarnel')", "BLOB a,b"},
      {"SELECT count(*) FROM read_tarnel('{d}/one_*.tarnel') WHERE v = 'b'", "3000"},
      {"SELECT any_value(typeof(v)) || ' ' || string_agg(DISTINCT v::VARCHAR, ',' ORDER BY v::VARCHAR) "
       "FROM read_tarnel('{d}/ones_*.tarnel')", "BLOB a,b"},
      // members of a struct and of a list
      {"SELECT typeof(r) || ' ' || typeof(l) FROM read_tarnel('{d}/nested_*.tarnel') LIMIT 1",
       "STRUCT(k BIGINT, v BLOB) BLOB[]"},
      {"SELECT string_agg(r.v || '/' || l[1] || l[2], ',' ORDER BY r.v) FROM read_tarnel('{d}/nested_*.tarnel')",
       "a0/a0x,a1/a1x,a2/a2x,b0/b0y,b1/b1y,b2/b2y"},
      {"SELECT count(*) FROM read_tarnel('{d}/nested_*.tarnel') WHERE r.v = 'b2' AND list_contains(l, 'y')", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(replace_extension(c.query, "")), c.answer) << c.query;
}

TEST_F(ManyFilesTest, FilesThatDoNotMergeOrDoNotExistFail) {
  write_file("clash_0", "SELECT range::BIGINT AS i, range AS v FROM range(10)");
  write_file("clash_1", "SELECT range::BIGINT AS i, 'text' || range AS v FROM range(10)");
  write_file("member_0", "SELECT {'k': range} AS r FROM range(10)");
  write_file("member_1", "SELECT {'k': 'text' || range} AS r FROM range(10)");
  write_file("listed_0", "SELECT [range] AS l FROM range(10)");
  write_file("listed_1", "SELECT range AS l FROM range(10)");
  write_file("fine", "SELECT range::BIGINT AS i FROM range(10)");
  std::ofstream(dir_ + "/garbage.tarnel") << "not a Tarnel file, though long enough to hold a footer's end";
  const std::string garbage = dir_ + "/garbage.tarnel";
  const std::string missing = dir_ + "/missing.tarnel";
  // One file a glob finds is no Tarnel file, between two that are.
  write_file("some_0", "SELECT range::BIGINT AS i FROM range(10)");
  std::ofstream(dir_ + "/some_1.tarnel") << "not a Tarnel file, though long enough to hold a footer's end";
  write_file("some_2", "SELECT range::BIGINT AS i FROM range(10)");
  struct Case {
    std::string source;
    std::string error;
  } cases[] = {
      {"'" + dir_ + "/clash_*.tarnel'", "Fail to merge schema field 'v' because its type in " + dir_ +
                                            "/clash_1.tarnel, utf8?, is not compatible with its type in " + dir_ +
                                            "/clash_0.tarnel, i64?"},
      {"'" + dir_ + "/member_*.tarnel'", "Fail to merge schema field 'r.k' because its type in " + dir_ +
                                             "/member_1.tarnel, utf8?, is not compatible with its type in " + dir_ +
                                             "/member_0.tarnel, i64?"},
      {"'" + dir_ + "/listed_*.tarnel'", "Fail to merge schema field 'l' because its type in " + dir_ +
                                             "/listed_1.tarnel, i64?, is not compatible with its type in " + dir_ +
                                             "/listed_0.tarnel, list(i64?)?"},
      {"'" + dir_ + "/nothing_*.tarnel'", "No files found that match the pattern"},
      {"'" + dir_ + "/some_*.tarnel'", "Failed to infer schema: Failed to open Tarnel file " + dir_ +
                                           "/some_1.tarnel: Other error: Malformed file, invalid magic bytes"},
      {"['" + dir_ + "/fine.tarnel', '" + missing + "']",
       "Failed to infer schema: Failed to open Tarnel file " + missing + ": Io: " + missing},
      // Of several that fail, the first in the list.
      {"['" + garbage + "', '" + missing + "']",
       "Failed to infer schema: Failed to open Tarnel file " + garbage + ": Other error: Malformed file"},
      {"['" + missing + "', '" + garbage + "']",
       "Failed to infer schema: Failed to open Tarnel file " + missing + ": Io: " + missing},
      {"[]::VARCHAR[]", "read_tarnel needs at least one file"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(error_of("SELECT * FROM read_tarnel(" + c.source + ")").find(c.error), std::string::npos)
        << c.source << ": " << error_of("SELECT * FROM read_tarnel(" + c.source + ")");
  }
}

// One damaged file among fine ones: the statement fails naming it, whether
// its end cannot be read (the bind fails) or one of its data segments
// cannot (the scan does).
TEST_F(ManyFilesTest, ADamagedFileOfAGlobIsNamedInTheError) {
  using Bytes = std::vector<char>;
  const std::string opening = "Failed to infer schema: Failed to open Tarnel file ";
  const std::string reading = "Failed to read Tarnel file: ";
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string before;  // the error's text before the file's path, and after it
    std::string after;
  };
  const Case cases[] = {
      {"bad_magic", [](Bytes& bytes) { std::fill(bytes.end() - 4, bytes.end(), 'z'); }, opening,
       ": Other error: Malformed file, invalid magic bytes, got [122, 122, 122, 122]"},
      // The trailer kept, the end of the footer before it cut off.
      {"cut_footer", [](Bytes& bytes) { bytes.erase(bytes.end() - 40, bytes.end() - 8); }, opening, ": "},
      // The footer kept, every segment at the start of the file garbage.
      {"damaged_data", [](Bytes& bytes) { std::fill(bytes.begin() + 8, bytes.begin() + bytes.size() / 2, '\xff'); },
       reading, ":\n  "},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("damaged_") + c.name;
    for (int k = 0; k < 5; ++k) write_file(name + "_" + std::to_string(k), part_rows(k), 400);
    const std::string damaged = dir_ + "/" + name + "_2.tarnel";
    Bytes bytes;
    {
      std::ifstream in(damaged, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    c.damage(bytes);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string error = error_of("SELECT sum(i), count(s) FROM read_tarnel('" + dir_ + "/" + name + "_*.tarnel')");
    EXPECT_NE(error.find(c.before + damaged + c.after), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(ManyFilesTest, MoreFilesThanAreKeptOpenAnswerAlikeQueryAfterQuery) {
  // More files than stay open between queries: each query opens again those
  // that had to go, and a file rewritten in between is read anew, whether it
  // was kept open or not.
  const int files = static_cast<int>(kFilesKeptOpen) + 20;
  auto rows_of = [](int k, int rows) {
    return "SELECT (range + " + std::to_string(k * 10) + ")::BIGINT AS i FROM range(" + std::to_string(rows) + ")";
  };
  for (int k = 0; k < files; ++k) write_file("kept_" + std::to_string(1000 + k), rows_of(k, 10));
  const std::string query = "SELECT count(*), sum(i), min(i), max(i) FROM read_tarnel('" + dir_ + "/kept_*.tarnel')";
  const std::string whole = std::to_string(files * 10) + "|" + std::to_string(int64_t{files} * 10 * (files * 10 - 1) / 2) +
                            "|0|" + std::to_string(files * 10 - 1);
  auto answer = [&] {
    auto result = con_->Query(query);
    if (result->HasError()) return result->GetError();
    std::string text;
    for (duckdb::idx_t column = 0; column < 4; ++column) {
      text += (column ? "|" : "") + result->GetValue(column, 0).ToString();
    }
    return text;
  };
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(answer(), whole) << "pass " << pass;
  // The first file went from the open files long ago; the last is open.
  write_file("kept_1000", rows_of(0, 5));
  write_file("kept_" + std::to_string(1000 + files - 1), rows_of(files - 1, 5));
  const int64_t last = int64_t{files - 1} * 10;
  const int64_t sum = int64_t{files} * 10 * (files * 10 - 1) / 2 - (5 + 6 + 7 + 8 + 9) - (5 * last + 5 + 6 + 7 + 8 + 9);
  const std::string rewritten = std::to_string(files * 10 - 10) + "|" + std::to_string(sum) + "|0|" +
                                std::to_string(last + 4);
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(answer(), rewritten) << "pass " << pass;
}

TEST_F(ManyFilesTest, StatisticsAndCardinalityAreSummedOverFiles) {
  write_parts("stat", 3, [](int k) { return part_rows(k); });
  const std::string glob = "read_tarnel('" + dir_ + "/stat_*.tarnel')";
  // DuckDB answers these from the statistics alone when they are sound:
  // either way the answer must be that of the rows.
  EXPECT_EQ(value_of("SELECT min(i) FROM " + glob), "0");
  EXPECT_EQ(value_of("SELECT max(i) FROM " + glob), "4499");
  EXPECT_EQ(value_of("SELECT count(*) FROM " + glob + " WHERE i > 4498"), "1");
  EXPECT_EQ(value_of("SELECT count(*) FROM " + glob + " WHERE i < 0"), "0");
  auto explained = con_->Query("EXPLAIN SELECT * FROM " + glob);
  ASSERT_FALSE(explained->HasError()) << explained->GetError();
  EXPECT_NE(explained->GetValue(1, 0).ToString().find("4,500"), std::string::npos) << explained->GetValue(1, 0).ToString();
}

// count(*) of an unfiltered scan is answered from the files' row counts,
// with no scan; one whose rows the plan narrows (row numbers, a limit, a
// filter DuckDB hands over whole, a filter on the values) counts its rows.
TEST_F(ManyFilesTest, CountOfAnUnfilteredScanComesFromTheFilesRowCounts) {
  write_parts("count", 3, [](int k) { return part_rows(k); });
  auto explained = con_->Query("EXPLAIN SELECT count(*) FROM read_tarnel('" + dir_ + "/count_*.tarnel')");
  ASSERT_FALSE(explained->HasError()) << explained->GetError();
  const std::string plan = explained->GetValue(1, 0).ToString();
  EXPECT_EQ(plan.find("READ_TARNEL"), std::string::npos) << plan;
  const char* queries[] = {
      "SELECT count(*) FROM {t}",
      "SELECT count(*) FROM {t} WHERE file_row_number < 10",
      "SELECT count(*) FROM (SELECT * FROM {t} LIMIT 7)",
      "SELECT count(*) FROM {t} WHERE i % 3 = 0 OR s IS NULL",
      "SELECT count(*) FROM {t} WHERE i >= 1000",
      "SELECT count(*), count(s) FROM {t}",
  };
  for (const char* query : queries) expect_same(query, "'{d}/count_*.{x}'", ", file_row_number = true");
}

}  // namespace
}  // namespace tarnel::sql
