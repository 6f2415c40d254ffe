// Every type DuckDB exports to Arrow, imported as our arrays, exported back
// to the same Arrow schema and compared by DuckDB row for row.
//
// DuckDB's headers define the C structs with a different outer guard, so they
// come before ours.
#include <duckdb.hpp>
#include <duckdb/function/table/arrow.hpp>

#include "tarnel/testing/duckdb_arrow.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "duckdb/duckdb_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using duckdb_test::run;

using tarnel::test::count;
using tarnel::test::factory_produce;
using tarnel::test::factory_schema;

// DuckDB writes the UUID type's parameters as an empty text; the canonical
// type has none, and its importer takes only fields without any. A host that
// reads DuckDB's output drops the empty entry first.
std::vector<arrow::Field> without_empty_parameters(std::span<const arrow::Field> fields) {
  // Returns the fields in their original order, and only a field with the matching entry is
  // rebuilt.
  std::vector<arrow::Field> out;
  for (const arrow::Field& field : fields) {
    if (field.extension_metadata() != std::optional<std::string_view>("")) {
      out.push_back(field);
      continue;
    }
    std::vector<arrow::Metadata::Entry> kept;
    // Only the parameters entry is left out. The rest of the metadata stays, including the
    // extension's name, without which the field would count as its plain storage type.
    for (const arrow::Metadata::Entry& entry : field.metadata().entries()) {
      if (entry.first != arrow::kExtensionMetadataKey) kept.push_back(entry);
    }
    out.push_back(field.with_metadata(arrow::Metadata(std::move(kept))));
  }
  return out;
}

// `orig` read out as Arrow, imported, exported again (to DuckDB's own Arrow
// types, or to the types our arrays prefer) and scanned back into `copy`.
void round_trip(duckdb::Connection& con, bool to_duckdb_types = true) {
  // Needs a table named orig and leaves one named copy behind, which the caller must drop before a
  // second run. A failed ASSERT returns from this helper only, so the calling test goes on to its
  // next statement.
  TarnelResult<duckdb_test::Batches> read = duckdb_test::read_arrow(con, "SELECT * FROM orig");
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  const ArrowSession session;
  ExecutionCtx ctx(array_library_session());
  // The array list is shared with the stream's producer, which keeps its own reference to it.
  auto batches = std::make_shared<std::vector<ArrayRef>>();
  const std::vector<arrow::Field> fields_read = without_empty_parameters(read->schema.fields());
  for (const arrow::ImportedArray& batch : read->batches) {
    TarnelResult<ArrayRef> imported = session.import_record_batch(batch, fields_read);
    ASSERT_TRUE(imported.ok()) << imported.error().to_string();
    batches->push_back(std::move(*imported));
  }
  read->batches.clear();  // our arrays keep DuckDB's buffers alive
  // With no target, to_arrow picks the Arrow types itself. With one, each batch is exported to the
  // struct of DuckDB's own fields, taken from the schema as read and not from the cleaned copy.
  std::optional<arrow::Field> target;
  if (to_duckdb_types) target = arrow::Field("", read->schema.struct_type(), false);
  // The schema of the stream: the type of the first batch's export.
  TarnelResult<arrow::ExportedArray> first = to_arrow(session, batches->at(0), target, ctx);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  const std::span<const arrow::Field> fields = first->data_type.fields();
  const arrow::Schema schema(std::vector<arrow::Field>(fields.begin(), fields.end()));
  // The index lives in the lambda, so each call exports the next batch, and an empty optional ends
  // the stream. Batch 0 is exported a second time here, since the first export served only to find
  // the schema. The session, context, target and schema are captured by reference, so the stream
  // must be finished before this function returns.
  arrow::BatchProducer next = [&, batches, i = size_t{0}]() mutable
      -> TarnelResult<std::optional<arrow::ArrowArrayData>> {
    if (i == batches->size()) return std::optional<arrow::ArrowArrayData>();
    TN_ASSIGN_OR_RETURN(arrow::ExportedArray e, to_arrow(session, (*batches)[i++], target, ctx));
    // An Arrow stream declares one schema for all its batches, so a batch exported to another type
    // must stop the stream rather than be read under the wrong layout.
    if (e.data_type != schema.struct_type()) return TarnelError::other("batches of differing Arrow types");
    return std::optional(std::move(e.data));
  };
  ArrowArrayStream stream;
  TarnelResult<void> exported = arrow::export_stream(schema, std::move(next), &stream);
  ASSERT_TRUE(exported.ok()) << exported.error().to_string();
  // arrow_scan takes three raw addresses: the stream and the two functions that DuckDB calls to
  // get the data and the schema from it. The stream is a local variable, so its address is good
  // only inside this call.
  auto scan = con.TableFunction("arrow_scan", {duckdb::Value::POINTER(reinterpret_cast<uintptr_t>(&stream)),
                                               duckdb::Value::POINTER(reinterpret_cast<uintptr_t>(&factory_produce)),
                                               duckdb::Value::POINTER(reinterpret_cast<uintptr_t>(&factory_schema))});
  // Runs the scan to its end and stores the rows in a table, so the comparisons below no longer
  // touch the stream.
  scan->Create("copy");
  // A consumer that takes over a stream clears its release callback, so a callback still set means
  // the stream is ours to release. Calling it without the check could go through a null pointer.
  if (stream.release != nullptr) stream.release(&stream);
  EXPECT_EQ(count(con, "SELECT count(*) FROM copy"), count(con, "SELECT count(*) FROM orig"));
  // EXCEPT ALL counts duplicates and treats two nulls as equal, so a lost null or a repeated row
  // shows up as a difference. It is run in both directions because each one finds only the rows
  // the other side lacks. Row order is not compared.
  EXPECT_EQ(count(con, "SELECT count(*) FROM (SELECT * FROM orig EXCEPT ALL SELECT * FROM copy)"), 0);
  EXPECT_EQ(count(con, "SELECT count(*) FROM (SELECT * FROM copy EXCEPT ALL SELECT * FROM orig)"), 0);
}

// The factors spread the values over much of each type's range without overflow: the largest u16
// is 4999 * 13 = 64987, and the largest u32 is 4999 * 858993 = 4294106007. Lists vary in length
// and contain nulls, and the nested struct has nulls at several depths, so validity is tested
// apart from the values at each level.
TEST(DuckDbArrowRoundTrip, EveryExportedType) {
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  run(con, "CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy')");
  // Every fourth row of each column is null, at a different phase per column; 5000 rows make three batches.
  run(con,
      "CREATE TABLE orig AS SELECT "
      "  i::BIGINT AS id, "
      "  CASE WHEN i % 4 = 1 THEN NULL ELSE (i % 200 - 100)::TINYINT END AS i8, "
      "  CASE WHEN i % 4 = 2 THEN NULL ELSE (i * 7 - 9000)::SMALLINT END AS i16, "
      "  CASE WHEN i % 4 = 3 THEN NULL ELSE (i * 100003 - 2000000)::INTEGER END AS i32, "
      "  CASE WHEN i % 4 = 0 THEN NULL ELSE (i * 1000000007 - 99)::BIGINT END AS i64, "
      "  (i % 250)::UTINYINT AS u8, (i * 13)::USMALLINT AS u16, (i * 858993)::UINTEGER AS u32, "
      "  (i * 10000000019)::UBIGINT AS u64, "
      "  CASE WHEN i % 4 = 1 THEN NULL ELSE i::HUGEINT * 100000000000000000000 - 7 END AS huge, "
      "  CASE WHEN i % 4 = 2 THEN NULL ELSE (i / 7.0)::FLOAT END AS f32, "
      "  CASE WHEN i % 4 = 3 THEN NULL ELSE i / 3.0 - 50 END AS f64, "
      "  (i % 1999 - 999)::DECIMAL(4, 1) AS d4, "
      "  CASE WHEN i % 4 = 0 THEN NULL ELSE ((i * 12345 - 7) / 1000.0)::DECIMAL(9, 3) END AS d9, "
      "  ((i * 123456789 - 5) / 1000.0)::DECIMAL(18, 6) AS d18, "
      "  CASE WHEN i % 4 = 1 THEN NULL ELSE (i::HUGEINT * 1234567890123456789)::DECIMAL(38, 10) END AS d38, "
      "  CASE WHEN i % 4 = 2 THEN NULL ELSE 'text ' || i || repeat('x', i % 17) END AS s, "
      "  CASE WHEN i % 4 = 3 THEN NULL ELSE ('b' || i)::BLOB END AS bin, "
      "  CASE WHEN i % 4 = 0 THEN NULL ELSE i % 3 = 0 END AS flag, "
      "  CASE WHEN i % 4 = 1 THEN NULL ELSE DATE '1970-01-01' + (i * 11 - 20000)::INTEGER END AS day, "
      "  CASE WHEN i % 4 = 2 THEN NULL ELSE TIME '00:00:00' + INTERVAL (i * 17) SECOND END AS clock, "
      "  (TIMESTAMP '2000-01-01' + INTERVAL (i * 3607) SECOND)::TIMESTAMP_S AS ts_s, "
      "  (TIMESTAMP '2000-01-01' + INTERVAL (i * 3607001) MILLISECOND)::TIMESTAMP_MS AS ts_ms, "
      "  CASE WHEN i % 4 = 3 THEN NULL ELSE TIMESTAMP '1960-01-01' + INTERVAL (i * 360700013) MICROSECOND END AS ts_us, "
      "  (TIMESTAMP '2000-01-01' + INTERVAL (i * 3607000019) MICROSECOND)::TIMESTAMP_NS AS ts_ns, "
      "  CASE WHEN i % 4 = 0 THEN NULL ELSE TIMESTAMPTZ '2020-06-01 00:00:00+00' + INTERVAL (i) MINUTE END AS tstz, "
      "  CASE WHEN i % 4 = 1 THEN NULL ELSE ['sad', 'ok', 'happy'][i % 3 + 1]::mood END AS m, "
      "  CASE WHEN i % 4 = 2 THEN NULL ELSE [i, NULL, i * 2][1:i % 4]::INTEGER[] END AS xs, "
      "  (CASE WHEN i % 4 = 3 THEN NULL ELSE [i, i + 1, CASE WHEN i % 5 = 0 THEN NULL ELSE i + 2 END] END)::INTEGER[3] "
      "    AS triple, "
      "  CASE WHEN i % 4 = 0 THEN NULL ELSE {'a': i, 'b': CASE WHEN i % 3 = 0 THEN NULL ELSE 'b' || i END, "
      "    'c': {'d': CASE WHEN i % 5 = 0 THEN NULL ELSE [i % 7] END}} END AS nested "
      "FROM range(5000) t(i)");
  round_trip(con);
  // The second pass creates the table again under the same name, which would fail while the first
  // one exists.
  run(con, "DROP TABLE copy");
  // This time the export uses the types our arrays prefer, so the Arrow layout may differ from
  // what DuckDB wrote, but the rows must still compare equal.
  round_trip(con, false);
}

TEST(DuckDbArrowRoundTrip, UuidsCrossAsArrowUuid) {
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  // Without this setting DuckDB exports UUIDs as text and the extension type would not be tested.
  // It has to be set before the table is read out as Arrow.
  run(con, "SET arrow_lossless_conversion = true");
  // The row number is padded into the first group, so row 7 gives
  // 00000007-1234-4abc-8def-0123456789ab and each non-null value is distinct. Every third row is
  // null, starting with row 0.
  run(con,
      "CREATE TABLE orig AS SELECT i, CASE WHEN i % 3 = 0 THEN NULL ELSE "
      "  ('0000' || lpad(i::VARCHAR, 4, '0') || '-1234-4abc-8def-0123456789ab')::UUID END AS u "
      "FROM range(100) t(i)");
  round_trip(con);
}

}  // namespace
}  // namespace tarnel
