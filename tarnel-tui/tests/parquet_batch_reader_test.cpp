// Parquet through DuckDB as Arrow batches: sizes cut at row-group boundaries,
// REQUIRED columns non-nullable, and clean errors for unreadable files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/sql/parquet_batch_reader.hpp"

namespace tarnel::tui::testing {
namespace {

using sql::ParquetBatchReader;
using sql::ParquetSchemaNode;
using sql::required_top_level_columns;

class ParquetBatchReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch_dir("parquet-reader"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::vector<int64_t> batch_lengths(const std::string& file) {
    auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file);
    EXPECT_TRUE(reader.ok()) << (reader.ok() ? "" : reader.error().to_string());
    std::vector<int64_t> lengths;
    if (!reader.ok()) return lengths;
    for (;;) {
      auto batch = (*reader)->next();
      EXPECT_TRUE(batch.ok()) << (batch.ok() ? "" : batch.error().to_string());
      if (!batch.ok() || !batch->has_value()) break;
      lengths.push_back((*batch)->length());
    }
    return lengths;
  }

  std::string dir_;
};

struct BatchCase {
  const char* name;
  int64_t rows;
  int64_t row_group_size;
  std::vector<int64_t> batches;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class BatchSizes : public ParquetBatchReaderTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchSizes, CutAt8192RowsAndAtRowGroups) {
  const BatchCase& c = GetParam();
  std::string file = path("t.parquet");
  write_parquet(file, "SELECT i AS n, 'v' || i AS s FROM range(" + std::to_string(c.rows) + ") t(i)",
                "ROW_GROUP_SIZE " + std::to_string(c.row_group_size));
  EXPECT_EQ(batch_lengths(file), c.batches);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchSizes,
                         ::testing::Values(BatchCase{"Empty", 0, 100000, {}},
                                           BatchCase{"OneRow", 1, 100000, {1}},
                                           BatchCase{"ExactlyOneBatch", 8192, 100000, {8192}},
                                           BatchCase{"NotAMultiple", 20000, 100000, {8192, 8192, 3616}},
                                           // DuckDB rounds row groups up to multiples of 2,048 rows.
                                           BatchCase{"TwoRowGroups", 20000, 10240, {8192, 2048, 8192, 1568}},
                                           BatchCase{"SmallRowGroups", 5000, 2048, {2048, 2048, 904}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParquetBatchReaderTest, RowCountAndRowGroupsFromMetadata) {
  std::string file = path("t.parquet");
  write_parquet(file, "SELECT i FROM range(25000) t(i)", "ROW_GROUP_SIZE 10240");
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  EXPECT_EQ((*reader)->row_count(), 25000);
  EXPECT_EQ((*reader)->row_group_rows(), (std::vector<uint64_t>{10240, 10240, 4520}));
}

// DuckDB writes every column OPTIONAL, so the schema walk is checked on its own.
TEST(ParquetSchemaWalk, RequiredTopLevelColumnsSkipNestedNodes) {
  std::vector<ParquetSchemaNode> nodes = {
      {"REQUIRED", 4},                                  // root
      {"REQUIRED", 0},                                  // a
      {"OPTIONAL", 2}, {"REQUIRED", 0}, {"OPTIONAL", 1}, {"REQUIRED", 0},  // b { x, y { z } }
      {"OPTIONAL", 0},                                  // c
      {"REQUIRED", 1}, {"REPEATED", 0},                 // d (list)
  };
  EXPECT_EQ(required_top_level_columns(nodes), (std::vector<bool>{true, false, false, true}));
  EXPECT_TRUE(required_top_level_columns({}).empty());
  // A truncated listing stops at its end.
  std::vector<ParquetSchemaNode> truncated = {{"REQUIRED", 3}, {"REQUIRED", 2}, {"OPTIONAL", 0}};
  EXPECT_EQ(required_top_level_columns(truncated), (std::vector<bool>{true}));
}

TEST_F(ParquetBatchReaderTest, OptionalColumnsAreNullable) {
  std::string file = path("t.parquet");
  write_parquet(file, "SELECT 1 AS a, NULL::VARCHAR AS b");
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  const auto& fields = (*reader)->schema().fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name(), "a");
  EXPECT_TRUE(fields[0].nullable());
  EXPECT_TRUE(fields[1].nullable());
}

// Strings and blobs come as views, the form the write path keeps them in;
// DuckDB falls back to offsets unless asked for the Arrow version that has views.
TEST_F(ParquetBatchReaderTest, StringsAndBlobsArriveAsViews) {
  std::string file = path("t.parquet");
  write_parquet(file, "SELECT 'a-string-longer-than-twelve' AS s, 'xy'::BLOB AS b");
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  const auto& fields = (*reader)->schema().fields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].data_type().id(), arrow::TypeId::Utf8View);
  EXPECT_EQ(fields[1].data_type().id(), arrow::TypeId::BinaryView);
  auto batch = (*reader)->next();
  ASSERT_TRUE(batch.ok() && batch->has_value()) << (batch.ok() ? "no batch" : batch.error().to_string());
  EXPECT_EQ((*batch)->children()[0].data_type().id(), arrow::TypeId::Utf8View);
  EXPECT_EQ((*batch)->children()[1].data_type().id(), arrow::TypeId::BinaryView);
}

// Strings of every length either side of the twelve bytes a view holds,
// nulls between them, plain and dictionary-coded: each view holds its
// string's length and bytes padded with zeros, or its prefix and where its
// bytes are in the data buffer.
TEST_F(ParquetBatchReaderTest, StringViewsHoldTheirStringsExactly) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  const std::string file = path("t.parquet");
  write_parquet(file,
                "SELECT CASE WHEN i % 5 = 4 THEN NULL ELSE left('" + alphabet + "', (i % 23)::INT) END AS coded, "
                "CASE WHEN i % 3 = 2 THEN NULL ELSE left('" + alphabet + "', (i % 23)::INT) || i END AS plain "
                "FROM range(3000) t(i)");
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  int64_t i = 0;
  for (;;) {
    auto batch = (*reader)->next();
    ASSERT_TRUE(batch.ok()) << batch.error().to_string();
    if (!batch->has_value()) break;
    for (int64_t row = 0; row < (*batch)->length(); ++row, ++i) {
      const std::optional<std::string> expected[2] = {
          i % 5 == 4 ? std::nullopt : std::optional<std::string>(alphabet.substr(0, i % 23)),
          i % 3 == 2 ? std::nullopt : std::optional<std::string>(alphabet.substr(0, i % 23) + std::to_string(i))};
      for (size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(::testing::Message() << "row " << i << ", column " << c);
        const arrow::ImportedArray& column = (*batch)->children()[c];
        const int64_t at = column.offset() + row;
        const uint8_t* validity = column.buffer(0).data;
        const bool valid = validity == nullptr || ((validity[at / 8] >> (at % 8)) & 1) != 0;
        ASSERT_EQ(valid, expected[c].has_value());
        uint8_t view[16];
        std::memcpy(view, column.buffer(1).data + 16 * at, 16);
        int32_t length;
        std::memcpy(&length, view, 4);
        const std::string value = expected[c].value_or("");
        ASSERT_EQ(length, static_cast<int32_t>(value.size()));
        if (value.size() <= 12) {
          std::string inlined(reinterpret_cast<const char*>(view + 4), 12);
          EXPECT_EQ(inlined, value + std::string(12 - value.size(), '\0'));
        } else {
          int32_t buffer, offset;
          std::memcpy(&buffer, view + 8, 4);
          std::memcpy(&offset, view + 12, 4);
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(view + 4), 4), value.substr(0, 4));
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(column.buffer(2 + buffer).data) + offset, value.size()),
                    value);
        }
      }
    }
  }
  EXPECT_EQ(i, 3000);
}

// The values of column 0 (BIGINT) in every batch, and the batch lengths.
std::pair<std::vector<int64_t>, std::vector<int64_t>> first_column(ParquetBatchReader& reader) {
  std::vector<int64_t> values, lengths;
  for (;;) {
    auto batch = reader.next();
    EXPECT_TRUE(batch.ok()) << (batch.ok() ? "" : batch.error().to_string());
    if (!batch.ok() || !batch->has_value()) break;
    const arrow::ImportedArray& column = (*batch)->children()[0];
    for (int64_t i = 0; i < column.length(); ++i) {
      int64_t v;
      std::memcpy(&v, column.buffer(1).data + 8 * (column.offset() + i), 8);
      values.push_back(v);
    }
    lengths.push_back((*batch)->length());
  }
  return {values, lengths};
}

TEST_F(ParquetBatchReaderTest, ValuesArriveInFileOrder) {
  std::string file = path("t.parquet");
  write_parquet(file, "SELECT i::BIGINT AS n FROM range(30000) t(i)", "ROW_GROUP_SIZE 7000");
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  std::vector<int64_t> values = first_column(**reader).first;
  ASSERT_EQ(values.size(), 30000u);
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<int64_t>(i));
}

// Every batch `read_in_order` hands on: the values of column 0 (BIGINT) and
// the batch lengths.
std::pair<std::vector<int64_t>, std::vector<int64_t>> ordered_first_column(const ParquetBatchReader& reader,
                                                                           uint64_t read_ahead, uint64_t front) {
  Runtime runtime;
  auto batches = reader.read_in_order(runtime.handle(), read_ahead, front);
  EXPECT_TRUE(batches.ok()) << (batches.ok() ? "" : batches.error().to_string());
  std::vector<int64_t> values, lengths;
  if (!batches.ok()) return {values, lengths};
  for (;;) {
    auto batch = block_on(runtime.handle(), (*batches)->next());
    if (!batch) break;
    EXPECT_TRUE(batch->ok()) << (batch->ok() ? "" : batch->error().to_string());
    if (!batch->ok()) break;
    auto column = PrimitiveArray::from_array(StructArray::from_array(**batch)->field(0));
    EXPECT_TRUE(column.has_value());
    if (!column) break;
    for (const int64_t v : column->as_slice<int64_t>()) values.push_back(v);
    lengths.push_back(static_cast<int64_t>((*batch)->len()));
  }
  return {values, lengths};
}

// Several threads read a row group each and hand the batches on in file
// order, cut as one thread's reading cuts them, however little may wait:
// with a byte of read-ahead every thread but the one at the front waits at
// each batch. Row groups of 10240, 10240 and 4520 rows, then 40 of 1000.
TEST_F(ParquetBatchReaderTest, ReadInOrderGivesTheBatchesOfOneThreadsReading) {
  struct ReadCase {
    const char* name;
    const char* select;
    int64_t row_group_size;
  };
  for (const ReadCase& c : {ReadCase{"three row groups", "SELECT i::BIGINT AS n, 'v' || i AS s FROM range(25000) t(i)", 10240},
                            ReadCase{"forty row groups", "SELECT i::BIGINT AS n, 'v' || i AS s FROM range(40000) t(i)", 1000}}) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".parquet");
    write_parquet(file, c.select, "ROW_GROUP_SIZE " + std::to_string(c.row_group_size));
    const std::vector<int64_t> expected = batch_lengths(file);
    auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file, sql::kParquetBatchRows, 4);
    ASSERT_TRUE(reader.ok()) << reader.error().to_string();
    ASSERT_TRUE((*reader)->reads_in_parallel());
    EXPECT_EQ((*reader)->threads(), 4u);
    for (const auto& [read_ahead, front] : {std::pair<uint64_t, uint64_t>{64 << 20, 16 << 20}, {1, 1}}) {
      SCOPED_TRACE(::testing::Message() << "read-ahead " << read_ahead);
      auto [values, lengths] = ordered_first_column(**reader, read_ahead, front);
      EXPECT_EQ(lengths, expected);
      ASSERT_EQ(values.size(), static_cast<size_t>(std::accumulate(expected.begin(), expected.end(), int64_t{0})));
      for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<int64_t>(i));
    }
  }
}

// Dropped while its threads wait for room, the reading stops: its query
// ends and the runtime's blocking pool lets go of it.
TEST_F(ParquetBatchReaderTest, ReadInOrderStopsWhenDropped) {
  const std::string file = path("t.parquet");
  write_parquet(file, "SELECT i::BIGINT AS n, 'value number ' || i AS s FROM range(200000) t(i)", "ROW_GROUP_SIZE 4096");
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file, sql::kParquetBatchRows, 4);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  Runtime runtime;
  auto batches = (*reader)->read_in_order(runtime.handle(), 1, 1);
  ASSERT_TRUE(batches.ok()) << batches.error().to_string();
  auto first = block_on(runtime.handle(), (*batches)->next());
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ((*first)->len(), 4096u);
  batches->reset();
  // The reader reads again, all of it.
  EXPECT_EQ(ordered_first_column(**reader, 64 << 20, 16 << 20).first.size(), 200000u);
}

// DuckDB cannot add its row-number column beside a column of that name: the
// file is read by one thread, in order all the same.
TEST_F(ParquetBatchReaderTest, ColumnNamedLikeTheRowNumberReadsOnOneThread) {
  std::string file = path("t.parquet");
  write_parquet(file, "SELECT i::BIGINT AS File_Row_Number FROM range(3000) t(i)", "ROW_GROUP_SIZE 2048");
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file, sql::kParquetBatchRows, 4);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  EXPECT_FALSE((*reader)->reads_in_parallel());
  EXPECT_EQ(batch_lengths(file), (std::vector<int64_t>{2048, 952}));
  auto [values, lengths] = ordered_first_column(**reader, 1, 1);
  EXPECT_EQ(lengths, (std::vector<int64_t>{2048, 952}));
  ASSERT_EQ(values.size(), 3000u);
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<int64_t>(i));
}

TEST_F(ParquetBatchReaderTest, PathWithQuoteIsTakenLiterally) {
  std::string file = path("it's.parquet");
  write_parquet(dir_ + "/it''s.parquet", "SELECT 1 AS one");
  EXPECT_EQ(batch_lengths(file), (std::vector<int64_t>{1}));
}

// DuckDB would expand "x[1]" to "x1" and "*" to every match: the reader must
// read exactly the file it was given.
TEST_F(ParquetBatchReaderTest, GlobCharactersAreNotPatterns) {
  write_parquet(path("x[1].parquet"), "SELECT 1 AS a");
  write_parquet(path("x1.parquet"), "SELECT 2 AS a FROM range(5)");
  write_parquet(path("x*.parquet"), "SELECT 3 AS a FROM range(7)");
  EXPECT_EQ(batch_lengths(path("x[1].parquet")), (std::vector<int64_t>{1}));
  EXPECT_EQ(batch_lengths(path("x*.parquet")), (std::vector<int64_t>{7}));
}

// The footer's count of a row group's rows, made negative: DuckDB reports it
// as a count past 2^63, which no range of row numbers may be built from.
TEST_F(ParquetBatchReaderTest, RowGroupWithANegativeRowCountIsAnError) {
  std::string file = path("t.parquet");
  write_parquet(file, "SELECT i FROM range(1234) t(i)");
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // 1234 as a compact-protocol i64 field one id after the last: the file's
  // count, the column chunk's count of values and, last, the row group's.
  const std::string count = "\x16\xA4\x13";
  std::vector<size_t> at;
  for (size_t i = bytes.find(count); i != std::string::npos; i = bytes.find(count, i + 1)) at.push_back(i);
  ASSERT_EQ(at.size(), 3u);
  bytes[at.back() + 1] = '\xA3';  // zigzag: -1234
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file);
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error().to_string(), "External error: Parquet row group 0 has a negative row count");
}

TEST_F(ParquetBatchReaderTest, NotParquetIsAnError) {
  std::string file = path("garbage.parquet");
  std::ofstream(file) << "this is not a parquet file at all";
  auto reader = ParquetBatchReader::open(sql::DatabaseSettings{}, file);
  ASSERT_FALSE(reader.ok());
  EXPECT_NE(reader.error().to_string().find("garbage.parquet"), std::string::npos) << reader.error().to_string();
}

}  // namespace
}  // namespace tarnel::tui::testing
