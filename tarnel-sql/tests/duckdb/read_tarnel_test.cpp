// Tarnel files written from DuckDB data and read back through read_tarnel:
// every query answers exactly as over a native DuckDB table of the same rows.

#include <fstream>

#include <tarnel/array/arrays/extension/extension.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/dtype/extension.hpp>
#include <tarnel/array/dtype/serde/dtype_session.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

// An extension type that the session reads but that has no Arrow form.
struct NoArrowExt {
  using Metadata = std::string;
  static Id id() {
    static constinit IdCell cell{"test.no_arrow"};
    return Id::intern_static(cell);
  }
  static void fmt_metadata(const Metadata& m, std::string& out) { out += m; }
  static void hash_metadata(const Metadata& m, Hasher& h) { h.write_str(m); }
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const Metadata& m) {
    return std::vector<uint8_t>(m.begin(), m.end());
  }
};

struct NoArrowPlugin {
  static constexpr std::string_view name = "NoArrow";
  static Id id() { return NoArrowExt::id(); }
  static TarnelResult<ExtDTypeRef> deserialize(std::span<const uint8_t> metadata, DType storage) {
    return ExtDTypeRef(ExtDTypeOf<NoArrowExt>::make(std::move(storage), std::string(metadata.begin(), metadata.end())));
  }
};

using testing::kMixedRows;
using testing::ReadTarnelTest;

TEST_F(ReadTarnelTest, QueriesAnswerAsOverTheNativeTable) {
  ASSERT_FALSE(con_->Query(std::string("CREATE TABLE native AS ") + kMixedRows)->HasError());
  const std::string path = write_file("mixed", "SELECT * FROM native", 4096);
  const char* queries[] = {
      "SELECT * FROM {t}",
      "SELECT i, s FROM {t} WHERE small < 10",
      "SELECT count(*), sum(i), min(ts), max(day), count(d), count(s) FROM {t}",
      "SELECT s, count(*) FROM {t} GROUP BY s",
      "SELECT rec.b, pair FROM {t} WHERE flag",
      "SELECT price FROM {t} WHERE i BETWEEN 100 AND 20000",
  };
  for (const char* query : queries) {
    EXPECT_EQ(differing_rows(query, "native", path), 0u) << query;
  }
}

TEST_F(ReadTarnelTest, DecimalsOfEveryWidthAnswerAsTheNativeTable) {
  // Each side of the widths DuckDB holds decimals in (16, 32, 64 and 128
  // bits), with nulls, negatives and the largest values of each precision.
  ASSERT_FALSE(con_->Query(R"(CREATE TABLE native AS SELECT range AS i,
      CASE WHEN range % 9 = 0 THEN NULL ELSE (((range % 19999) - 9999) / 10.0)::DECIMAL(4, 1) END AS d4,
      ((range * 7919) % 1999999999 - 999999999)::DECIMAL(9, 0) AS d9,
      CASE WHEN range % 4 = 0 THEN NULL ELSE ((range * 104729) % 9999999 - 4999999.5)::DECIMAL(10, 3) END AS d10,
      CASE WHEN range = 17 THEN 9999999999999999.99 ELSE -range * 1.25 END::DECIMAL(18, 2) AS d18,
      (range * 1.5 - 99999)::DECIMAL(19, 2) AS d19
      FROM range(20000))")->HasError());
  const std::string path = write_file("decimals", "SELECT * FROM native", 4096);
  for (const char* query : {"SELECT * FROM {t}", "SELECT sum(d4), sum(d9), sum(d10), sum(d18), sum(d19) FROM {t}",
                            "SELECT i FROM {t} WHERE d10 > 1000000 AND d18 < -100"}) {
    EXPECT_EQ(differing_rows(query, "native", path), 0u) << query;
  }
}

TEST_F(ReadTarnelTest, RowsComeInFileOrderAndLimitStopsEarly) {
  const std::string path = write_file("ordered", "SELECT range AS i FROM range(50000)", 1000);
  // DuckDB's threads each convert their own splits; the result keeps file
  // order however many there are.
  for (int threads : {1, 8}) {
    ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
    auto all = con_->Query("SELECT i FROM read_tarnel('" + path + "')");
    ASSERT_FALSE(all->HasError()) << all->GetError();
    ASSERT_EQ(all->RowCount(), 50000u) << threads;
    duckdb::idx_t out_of_order = 0;
    for (duckdb::idx_t r = 0; r < all->RowCount(); ++r) out_of_order += all->GetValue(0, r).GetValue<int64_t>() != int64_t(r);
    EXPECT_EQ(out_of_order, 0u) << threads << " threads";
    auto rows = con_->Query("SELECT i FROM read_tarnel('" + path + "') LIMIT 5 OFFSET 40000");
    ASSERT_FALSE(rows->HasError()) << rows->GetError();
    ASSERT_EQ(rows->RowCount(), 5u);
    for (duckdb::idx_t r = 0; r < 5; ++r) EXPECT_EQ(rows->GetValue(0, r).GetValue<int64_t>(), int64_t(40000 + r));
  }
}

// A LIMIT of a plain scan is the scan's own: its rows are the file's first
// after the offset, in order, with no scan of row numbers joined back and
// sorted into file order to find them.
TEST_F(ReadTarnelTest, ALimitOfAPlainScanIsTheScansOwn) {
  const std::string path = write_file("limited", "SELECT range AS i, 'v' || range AS s FROM range(50000)", 1000);
  struct Case {
    std::string sql;
    int64_t first;
    duckdb::idx_t count;
  };
  const std::string table = "read_tarnel('" + path + "')";
  const Case cases[] = {
      {"SELECT * FROM " + table + " LIMIT 30000", 0, 30000},
      {"SELECT s, i FROM " + table + " LIMIT 20000 OFFSET 25000", 25000, 20000},
      {"SELECT i + 0 AS i, s FROM " + table + " LIMIT 10 OFFSET 49995", 49995, 5},
      {"SELECT * FROM " + table + " LIMIT 3", 0, 3},
  };
  for (int threads : {1, 8}) {
    ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
    for (const Case& c : cases) {
      auto plan = con_->Query("EXPLAIN " + c.sql);
      ASSERT_FALSE(plan->HasError()) << plan->GetError();
      const std::string shown = plan->GetValue(1, 0).ToString();
      EXPECT_EQ(shown.find("ORDER_BY"), std::string::npos) << c.sql << "\n" << shown;
      EXPECT_EQ(shown.find("JOIN"), std::string::npos) << c.sql << "\n" << shown;
      auto rows = con_->Query(c.sql);
      ASSERT_FALSE(rows->HasError()) << rows->GetError();
      ASSERT_EQ(rows->RowCount(), c.count) << c.sql;
      const duckdb::idx_t column = rows->names[0] == "i" ? 0 : 1;
      duckdb::idx_t misplaced = 0;
      for (duckdb::idx_t r = 0; r < rows->RowCount(); ++r) {
        misplaced += rows->GetValue(column, r).GetValue<int64_t>() != c.first + int64_t(r);
      }
      EXPECT_EQ(misplaced, 0u) << c.sql << ", " << threads << " threads";
    }
  }
}

// Without insertion order a LIMIT may keep any rows, but as many as asked,
// each once and whole.
TEST_F(ReadTarnelTest, ALimitWithoutInsertionOrderKeepsItsCountOfWholeRows) {
  const std::string path = write_file("unordered", "SELECT range AS i, 'v' || range AS s FROM range(50000)", 1000);
  const std::string table = "read_tarnel('" + path + "')";
  const std::pair<std::string, int64_t> cases[] = {
      {"SELECT * FROM " + table + " LIMIT 30000", 30000},
      {"SELECT s, i FROM " + table + " LIMIT 20000 OFFSET 25000", 20000},
      {"SELECT i + 0 AS i, s FROM " + table + " LIMIT 10 OFFSET 49995", 5},
  };
  ASSERT_FALSE(con_->Query("SET preserve_insertion_order = false")->HasError());
  for (int threads : {1, 8}) {
    ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
    for (const auto& [sql, count] : cases) {
      auto kept =
          con_->Query("SELECT count(*), count(DISTINCT i), count(*) FILTER (s <> 'v' || i) FROM (" + sql + ")");
      ASSERT_FALSE(kept->HasError()) << kept->GetError();
      EXPECT_EQ(kept->GetValue(0, 0).GetValue<int64_t>(), count) << sql << ", " << threads << " threads";
      EXPECT_EQ(kept->GetValue(1, 0).GetValue<int64_t>(), count) << sql << ", " << threads << " threads";
      EXPECT_EQ(kept->GetValue(2, 0).GetValue<int64_t>(), 0) << sql << ", " << threads << " threads";
    }
  }
}

// Bytes this process has read through read(2) and pread(2) so far.
uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST_F(ReadTarnelTest, ALimitReadsLittleOfALargeFile) {
  // Values that do not compress: the file is about as large as its data.
  // The splits read ahead and those DuckDB's threads hold when the LIMIT is
  // met are a handful whatever the file's size; at 61 chunks they stay well
  // under a quarter even on a loaded machine.
  const std::string path = write_file("large", "SELECT hash(range) AS h FROM range(4000000)", 65536);
  const auto size = std::filesystem::file_size(path);
  // However many threads DuckDB has, a LIMIT met in the first rows leaves the
  // rest of the file unread.
  for (int threads : {1, 16, 64}) {
    ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
    const uint64_t before = bytes_read_by_process();
    auto rows = con_->Query("SELECT h FROM read_tarnel('" + path + "') LIMIT 20");
    const uint64_t read = bytes_read_by_process() - before;
    ASSERT_FALSE(rows->HasError()) << rows->GetError();
    EXPECT_EQ(rows->RowCount(), 20u);
    EXPECT_LT(read, size / 4) << threads << " threads read " << read << " of " << size << " bytes";
  }
}

TEST_F(ReadTarnelTest, AReadFailingMidScanFailsTheQueryOnEveryThread) {
  // Cut short after the scan was planned: the reads of its later chunks fail,
  // and every DuckDB thread waiting for a split must learn of it, not hang.
  for (int threads : {1, 16}) {
    // Hashed values do not compress: the later chunks lie in the half cut off.
    const std::string path =
        write_file("cut" + std::to_string(threads), "SELECT hash(range) AS i FROM range(400000)", 8192);
    ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
    auto prepared = con_->Prepare("SELECT sum(i) FROM read_tarnel('" + path + "')");
    ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    auto result = prepared->Execute();
    ASSERT_TRUE(result->HasError()) << threads << " threads";
    EXPECT_NE(result->GetError().find("Failed to read Tarnel file: " + path + ":\n  "), std::string::npos)
        << result->GetError();
  }
}

TEST_F(ReadTarnelTest, TheScanReportsItsProgress) {
  // Without a report from the scan DuckDB's progress is invalid.
  const std::string path = write_file("progress", "SELECT range AS i FROM range(400000)", 8192);
  ASSERT_FALSE(con_->Query("SET threads = 1")->HasError());
  auto rows = con_->SendQuery("SELECT i FROM read_tarnel('" + path + "')");
  ASSERT_FALSE(rows->HasError()) << rows->GetError();
  auto first = rows->Fetch();
  ASSERT_TRUE(first);
  duckdb::ProgressData progress;
  con_->context->GetExecutor().GetPipelinesProgress(progress);
  ASSERT_TRUE(progress.IsValid());
  EXPECT_GT(progress.ProgressDone(), 0.0);
  EXPECT_LT(progress.ProgressDone(), 1.0);
  uint64_t fetched = first->size();
  while (auto chunk = rows->Fetch()) fetched += chunk->size();
  EXPECT_EQ(fetched, 400000u);
}

TEST_F(ReadTarnelTest, ReplacementScanReadsTarnelNames) {
  const std::string path = write_file("named", "SELECT range AS i FROM range(10)");
  auto rows = con_->Query("SELECT sum(i) FROM '" + path + "'");
  ASSERT_FALSE(rows->HasError()) << rows->GetError();
  EXPECT_EQ(rows->GetValue(0, 0).GetValue<int64_t>(), 45);
}

TEST_F(ReadTarnelTest, EmptyFileAndCountStar) {
  const std::string path = write_file("empty", "SELECT range AS i FROM range(0)");
  auto rows = con_->Query("SELECT count(*) FROM read_tarnel('" + path + "')");
  ASSERT_FALSE(rows->HasError()) << rows->GetError();
  EXPECT_EQ(rows->GetValue(0, 0).GetValue<int64_t>(), 0);
}

TEST_F(ReadTarnelTest, ARewrittenFileIsReadAgainNotFromTheCachedFooter) {
  const std::string path = write_file("rewritten", "SELECT range AS i FROM range(10)");
  auto count = [&] {
    auto rows = con_->Query("SELECT count(*), sum(i) FROM read_tarnel('" + path + "')");
    EXPECT_FALSE(rows->HasError()) << rows->GetError();
    return rows->HasError() ? -1 : rows->GetValue(1, 0).GetValue<int64_t>();
  };
  EXPECT_EQ(count(), 45);
  EXPECT_EQ(count(), 45);
  write_file("rewritten", "SELECT range AS i FROM range(1000)");
  EXPECT_EQ(count(), 499500);
}

TEST_F(ReadTarnelTest, CountStarWithAndWithoutColumns) {
  const std::string path = write_file("counted", "SELECT range AS i, range % 3 AS m FROM range(25000)", 4000);
  auto rows = con_->Query("SELECT (SELECT count(*) FROM read_tarnel('" + path + "')), (SELECT count(*) FROM read_tarnel('" +
                          path + "') WHERE m = 1), (SELECT count(i) FROM read_tarnel('" + path + "'))");
  ASSERT_FALSE(rows->HasError()) << rows->GetError();
  EXPECT_EQ(rows->GetValue(0, 0).GetValue<int64_t>(), 25000);
  EXPECT_EQ(rows->GetValue(1, 0).GetValue<int64_t>(), 8333);
  EXPECT_EQ(rows->GetValue(2, 0).GetValue<int64_t>(), 25000);
}

TEST_F(ReadTarnelTest, FilesWhoseTypeHasNoArrowSchemaAreRefusedWithTheConversionError) {
  session_.get_or_insert_default<DTypeSession>()->register_plugin(ext_dtype_plugin<NoArrowPlugin>());
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  const ArrayRef numbers = PrimitiveArray::from_values<int64_t>({1, 2, 3}, Validity::non_nullable()).into_array();
  const ExtDTypeRef no_arrow = ExtDTypeOf<NoArrowExt>::make(i64, "x");
  const ArrayRef tagged = *StructArray::new_unchecked(FieldNames{"t"}, {ExtensionArray::make(no_arrow, numbers)}, 3,
                                                      Validity::non_nullable());
  struct Case {
    const char* name;
    DType dtype;
    ArrayRef rows;
    const char* error;
  };
  const Case cases[] = {
      {"not_a_struct", i64, numbers, "Expected struct dtype for schema conversion"},
      {"no_arrow_form", tagged.dtype(), tagged,
       "Failed to convert dtype to arrow: Other error: extension type cannot be converted to Arrow without a plugin: "
       "test.no_arrow[x](i64)"},
  };
  for (const Case& c : cases) {
    std::vector<TarnelResult<ArrayRef>> chunks;
    chunks.emplace_back(c.rows);
    const std::string path = write_chunks(c.name, c.dtype, std::move(chunks));
    auto rows = con_->Query("SELECT * FROM read_tarnel('" + path + "')");
    ASSERT_TRUE(rows->HasError()) << c.name;
    EXPECT_NE(rows->GetError().find(c.error), std::string::npos) << c.name << ": " << rows->GetError();
  }
}

TEST_F(ReadTarnelTest, FilesThatAreNotTarnelAreRefusedWithAnError) {
  const std::string path = dir_ + "/garbage.tarnel";
  { std::FILE* f = std::fopen(path.c_str(), "w"); std::fputs("not a tarnel file at all", f); std::fclose(f); }
  auto rows = con_->Query("SELECT * FROM read_tarnel('" + path + "')");
  ASSERT_TRUE(rows->HasError());
  EXPECT_NE(rows->GetError().find("Failed to infer schema: Failed to open Tarnel file " + path +
                                  ": Other error: Malformed file, invalid magic bytes"),
            std::string::npos)
      << rows->GetError();
  auto missing = con_->Query("SELECT * FROM read_tarnel('" + dir_ + "/missing.tarnel')");
  EXPECT_TRUE(missing->HasError());
}

}  // namespace
}  // namespace tarnel::sql
