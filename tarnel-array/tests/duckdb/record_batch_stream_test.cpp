// A record batch through DuckDB's Arrow C interface and back: we read a
// query result from DuckDB's stream, check it, export the same buffers as a
// stream of our own, and DuckDB scans that into a table equal to the original.
//
// DuckDB's headers define the C structs with a different outer guard, so they
// come before ours.
#include <duckdb.hpp>
#include <duckdb/common/arrow/result_arrow_wrapper.hpp>
#include <duckdb/function/table/arrow.hpp>

#include "tarnel/testing/duckdb_arrow.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tarnel/array/arrow/c_stream.hpp"

namespace tarnel::arrow {
namespace {

// The same buffers again, as data to export: every buffer shared, not copied.
TarnelResult<ArrowArrayData> reexport(const ImportedArray& a) {
  ArrowArrayData d;
  d.length = a.length();
  d.null_count = a.null_count();
  d.offset = a.offset();
  const bool views = a.data_type().id() == TypeId::Utf8View || a.data_type().id() == TypeId::BinaryView;
  const size_t n = views ? a.num_buffers() - 1 : a.num_buffers();  // the export adds the data sizes again
  for (size_t i = 0; i < n; ++i) {
    if (a.buffer(i).data == nullptr) {
      d.buffers.emplace_back(std::nullopt);
      continue;
    }
    TN_ASSIGN_OR_RETURN(ByteBuffer b, ByteBuffer::from_arrow_buffer(a.buffer(i), Alignment(1)));
    d.buffers.emplace_back(std::move(b));
  }
  for (const ImportedArray& child : a.children()) {
    TN_ASSIGN_OR_RETURN(ArrowArrayData c, reexport(child));
    d.children.push_back(std::move(c));
  }
  if (a.dictionary() != nullptr) {
    TN_ASSIGN_OR_RETURN(ArrowArrayData values, reexport(*a.dictionary()));
    d.dictionary = std::make_unique<ArrowArrayData>(std::move(values));
  }
  return d;
}

using tarnel::test::count;
using tarnel::test::factory_produce;
using tarnel::test::factory_schema;

TEST(DuckDbArrow, RecordBatchRoundTrip) {
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  for (const char* sql : {
           "CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy')",
           "CREATE TABLE orig AS SELECT "
           "  i::INTEGER AS id, "
           "  CASE WHEN i % 3 = 0 THEN NULL ELSE i * 1000000000 END AS big, "
           "  CASE WHEN i % 4 = 1 THEN NULL ELSE 'name ' || i || repeat('x', i) END AS name, "
           "  i / 4.0 AS ratio, "
           "  i % 2 = 0 AS even, "
           "  (i * 1.25)::DECIMAL(10, 2) AS price, "
           "  DATE '2024-01-01' + i::INTEGER AS day, "
           "  TIMESTAMP '2024-01-01 00:00:00' + INTERVAL (i) HOUR AS at, "
           "  CASE WHEN i = 5 THEN NULL ELSE range(i % 4)::INTEGER[] END AS xs, "
           "  {'a': i, 'b': CASE WHEN i % 2 = 0 THEN NULL ELSE 'b' || i END} AS s, "
           "  CASE WHEN i % 5 = 0 THEN NULL ELSE ['sad', 'ok', 'happy'][i % 3 + 1]::mood END AS m "
           "FROM range(20) t(i)",
       }) {
    auto r = con.Query(sql);
    ASSERT_FALSE(r->HasError()) << r->GetError();
  }

  // DuckDB's stream, in batches of 8 rows.
  auto* producer = new duckdb::ResultArrowArrayStreamWrapper(con.Query("SELECT * FROM orig ORDER BY id"), 8);
  TarnelResult<ArrowStreamReader> reader = ArrowStreamReader::open(&producer->stream);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  const Schema schema = reader->schema();
  ASSERT_EQ(schema.fields().size(), 11u);
  EXPECT_EQ(schema.fields()[0].to_string(), "id: Int32?");
  EXPECT_EQ(schema.fields()[5].data_type(), DataType::decimal128(10, 2));
  EXPECT_EQ(schema.fields()[6].data_type(), DataType::date32());
  EXPECT_EQ(schema.fields()[10].data_type().id(), TypeId::Dictionary);
  TarnelResult<std::vector<ImportedArray>> batches = reader->read_all();
  ASSERT_TRUE(batches.ok()) << batches.error().to_string();
  reader = TarnelError::other("closed");  // DuckDB's stream is released; the batches keep their buffers
  ASSERT_EQ(batches->size(), 3u);
  EXPECT_EQ((*batches)[2].length(), 4);
  EXPECT_EQ((*batches)[0].children()[1].null_count(), 3);  // big: ids 0, 3, 6

  auto pending = std::make_shared<std::vector<ImportedArray>>(std::move(*batches));
  BatchProducer next = [pending, i = size_t{0}]() mutable -> TarnelResult<std::optional<ArrowArrayData>> {
    if (i == pending->size()) return std::optional<ArrowArrayData>();
    TN_ASSIGN_OR_RETURN(ArrowArrayData d, reexport((*pending)[i++]));
    return std::optional<ArrowArrayData>(std::move(d));
  };
  ArrowArrayStream stream;
  ASSERT_TRUE(export_stream(schema, std::move(next), &stream).ok());
  con.TableFunction("arrow_scan", {duckdb::Value::POINTER(reinterpret_cast<uintptr_t>(&stream)),
                                   duckdb::Value::POINTER(reinterpret_cast<uintptr_t>(&factory_produce)),
                                   duckdb::Value::POINTER(reinterpret_cast<uintptr_t>(&factory_schema))})
      ->Create("copy");
  if (stream.release != nullptr) stream.release(&stream);

  EXPECT_EQ(count(con, "SELECT count(*) FROM copy"), 20);
  EXPECT_EQ(count(con, "SELECT count(*) FROM (SELECT * FROM orig EXCEPT ALL SELECT * FROM copy)"), 0);
  EXPECT_EQ(count(con, "SELECT count(*) FROM (SELECT * FROM copy EXCEPT ALL SELECT * FROM orig)"), 0);
}

}  // namespace
}  // namespace tarnel::arrow
