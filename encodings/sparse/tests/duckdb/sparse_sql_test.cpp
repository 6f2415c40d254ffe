// Columns written as sparse arrays read back through SQL: a 99.5 %-null
// column and a column that is 99 % one value, queried with DuckDB over the
// Tarnel file, give DuckDB's answers over the same rows in Parquet.
#include <gtest/gtest.h>

#include <duckdb.hpp>

#include <atomic>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/compressor/compressor.hpp>
#include <tarnel/encodings/builtin_session.hpp>
#include <tarnel/file/strategy/write_strategy.hpp>
#include <tarnel/file/writer/array_stream.hpp>
#include <tarnel/file/writer/file_writer.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/io/std_file.hpp>
#include <tarnel/sql/register.hpp>

#include "tarnel/sparse/sparse.hpp"
#include "tarnel/sparse/sparse_compress.hpp"
#include "tarnel/sparse/sparse_plugin.hpp"

namespace tarnel {
namespace {

// Writes a generated table to a Tarnel file with a compressor that prefers sparse chunks, lets
// DuckDB write the same rows to Parquet, and compares queries over both. The rows are defined
// twice, in table() and in kRowsSql, so a change to a formula or to the row count has to be made
// in both. SparseCompressor counts the chunks it made sparse, which shows that the sparse reading
// path was really exercised.
constexpr uint64_t kRows = 100000;

// Every column chunk as sparse when the encoder finds a sparse form, else canonical.
class SparseCompressor final : public compressor::Compressor {
 public:
  // Falls back to the canonical chunk for types other than primitive and utf8, and whenever
  // sparse_encode settles on another form, such as a constant.
  TarnelResult<ArrayRef> compress(const ArrayRef& chunk, ExecutionCtx& ctx) const override {
    TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(chunk, ctx));
    if (!canonical.dtype().is_primitive() && !canonical.dtype().is_utf8()) return canonical;
    // No fill value is given, so the encoder picks one from the chunk itself.
    TN_ASSIGN_OR_RETURN(ArrayRef encoded, sparse_encode(canonical, std::nullopt, ctx));
    if (!encoded.is<Sparse>()) return canonical;
    ++sparse_chunks;
    return encoded;
  }
  // Mutable because compress is const, and atomic so that concurrent calls can count without a
  // race.
  mutable std::atomic<uint64_t> sparse_chunks{0};
};

// Row i: `mostly_null` valid on one row in 200, `mostly_seven` 7 except one row in 100, `text` valid on one row in 200.
ArrayRef table() {
  BufferMut<int64_t> nulls_data = BufferMut<int64_t>::with_capacity(kRows);
  BufferMut<int32_t> sevens = BufferMut<int32_t>::with_capacity(kRows);
  // A plain array, because std::vector<bool> packs its elements and cannot back a std::span<const
  // bool>.
  std::unique_ptr<bool[]> valid(new bool[kRows]);
  std::vector<std::optional<std::string>> words;
  for (uint64_t i = 0; i < kRows; ++i) {
    // Rows 3, 203, 403 and so on: 500 valid rows of 100000.
    valid[i] = i % 200 == 3;
    // A number is pushed for null rows too, as data and validity must have equal length. Row 3,
    // the first valid one, holds 9 - 50000 = -49991.
    nulls_data.push(static_cast<int64_t>(i) * 3 - 50000);
    // The exceptions cycle through 42, 142, up to 942, so none of them happens to be 7.
    sevens.push(i % 100 == 42 ? static_cast<int32_t>(i % 1000) : 7);
    // Remainder 5 here against 3 above: text and mostly_null are never valid in the same row.
    if (i % 200 == 5) words.emplace_back("word number " + std::to_string(i)); else words.emplace_back(std::nullopt);
  }
  const ArrayRef validity =
      BoolArray::from_bools(std::span<const bool>(valid.get(), kRows), Validity::non_nullable()).into_array();
  std::vector<std::optional<std::string_view>> views;
  // The views point into the strings of words, so words is filled completely first; growing it
  // later could move the strings.
  for (const auto& w : words) views.emplace_back(w ? std::optional<std::string_view>(*w) : std::nullopt);
  std::vector<ArrayRef> columns = {
      PrimitiveArray::from_buffer_mut(std::move(nulls_data), Validity::from_array(validity)).into_array(),
      PrimitiveArray::from_buffer_mut(std::move(sevens), Validity::non_nullable()).into_array(),
      VarBinViewArray::from_values(views, DType::utf8(Nullability::Nullable)).into_array(),
  };
  return tarnel_expect(StructArray::new_unchecked(FieldNames{"mostly_null", "mostly_seven", "text"},
                                                  std::move(columns), kRows, Validity::non_nullable()),
                       "table");
}

// The same rows as SQL.
constexpr const char* kRowsSql = R"(
  SELECT CASE WHEN range % 200 = 3 THEN range * 3 - 50000 END::BIGINT AS mostly_null,
         (CASE WHEN range % 100 = 42 THEN range % 1000 ELSE 7 END)::INTEGER AS mostly_seven,
         CASE WHEN range % 200 = 5 THEN 'word number ' || range END AS text
  FROM range(100000))";

TEST(SparseSql, QueriesOverSparseColumnsEqualDuckDbOverParquet) {
  const char* base = std::getenv("TARNEL_TEST_TMPDIR");
  // The process id keeps test processes that run at the same time out of each other's files.
  const std::string dir = std::string(base ? base : "/tmp") + "/sparse_sql_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string tarnel_path = dir + "/sparse.tarnel";
  const std::string parquet_path = dir + "/sparse.parquet";

  Runtime runtime{RuntimeOptions{4, 4}};
  TarnelSession session = builtin_session();
  with_runtime(session, runtime.handle());
  {
    const ArrayRef rows = table();
    std::vector<TarnelResult<ArrayRef>> chunks;
    ExecutionCtx ctx(session);
    // Steps of 8192 make 13 chunks, the last with 100000 - 98304 = 1696 rows; std::min keeps its
    // end inside the table.
    for (uint64_t start = 0; start < kRows; start += 8192) {
      chunks.push_back(execute_until_canonical(*rows.slice(start, std::min(kRows, start + 8192)), ctx));
    }
    auto compressor = std::make_shared<SparseCompressor>();
    auto target = LocalFileWrite::create(tarnel_path, runtime.handle());
    ASSERT_TRUE(target.ok());
    auto options = TarnelWriteOptions(session).with_strategy(WriteStrategyBuilder().with_finished_compressor(compressor).build());
    auto written = block_on(runtime.handle(), std::move(options).write(**target, array_stream_of(rows.dtype(),
                                                                                                 std::move(chunks))));
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    // The file is committed before the queries below open it by path.
    ASSERT_TRUE(block_on(runtime.handle(), (*target)->commit()).ok());
    // Canonical columns would give the same query results, so without this check the test could
    // pass with no sparse chunk in the file.
    EXPECT_GT(compressor->sparse_chunks.load(), 0u);
  }

  duckdb::DBConfig config;
  // Keeps DuckDB from installing or loading extensions by itself during the test.
  config.options.autoinstall_known_extensions = false;
  config.options.autoload_known_extensions = false;
  duckdb::DuckDB db(nullptr, &config);
  duckdb::Connection con(db);
  sql::register_tarnel(*db.instance, session);
  auto copied = con.Query(std::string("COPY (") + kRowsSql + ") TO '" + parquet_path + "' (FORMAT parquet)");
  ASSERT_FALSE(copied->HasError()) << copied->GetError();

  const char* const queries[] = {
      "SELECT count(*), count(mostly_null), sum(mostly_null), min(mostly_null), max(mostly_null) FROM {t}",
      "SELECT count(*), sum(mostly_seven), min(mostly_seven), max(mostly_seven) FROM {t} WHERE mostly_seven <> 7",
      "SELECT mostly_null, mostly_seven, text FROM {t} WHERE mostly_null IS NOT NULL OR text IS NOT NULL",
      "SELECT count(*) FROM {t} WHERE mostly_seven BETWEEN 5 AND 9",
      "SELECT max(text), min(text), count(text) FROM {t}",
  };
  // Puts the table call in place of each {t}. The search restarts from the front every time, which
  // ends as long as the inserted text holds no {t} itself.
  const auto over = [](std::string query, const std::string& table) {
    for (size_t at = query.find("{t}"); at != std::string::npos; at = query.find("{t}")) query.replace(at, 3, table);
    return query;
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const std::string a = over(query, "read_tarnel('" + tarnel_path + "')");
    const std::string b = over(query, "read_parquet('" + parquet_path + "')");
    // EXCEPT ALL respects duplicates but looks one way only, so the difference is taken in both
    // directions. A total of 0 means the same rows, equally often, in whatever order.
    auto diff = con.Query("SELECT (SELECT count(*) FROM ((" + a + ") EXCEPT ALL (" + b + "))) + (SELECT count(*) FROM ((" +
                          b + ") EXCEPT ALL (" + a + ")))");
    ASSERT_FALSE(diff->HasError()) << diff->GetError();
    EXPECT_EQ(diff->GetValue(0, 0).GetValue<int64_t>(), 0);
    auto rows = con.Query(a);
    ASSERT_FALSE(rows->HasError()) << rows->GetError();
    // Two empty results would also show no difference, so each query has to return at least one
    // row.
    EXPECT_GT(rows->RowCount(), 0u);
  }
  // Reached only when no ASSERT has ended the test; setting TARNEL_KEEP_SPARSE_FILE keeps both
  // files for inspection.
  if (std::getenv("TARNEL_KEEP_SPARSE_FILE") == nullptr) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnel
