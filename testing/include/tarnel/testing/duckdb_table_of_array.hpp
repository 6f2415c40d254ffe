/*
 * Converts the array's type to an Arrow schema, exports the array to that schema's struct type and
 * has DuckDB scan it into a table; conversion errors return before the connection is touched.
 */
#pragma once
// Hands one struct array to DuckDB as a table, through an Arrow stream of a
// single batch, so that a test can compare our reading with DuckDB's in SQL.
#include <duckdb.hpp>
#include <duckdb/function/table/arrow.hpp>

#include <memory>
#include <optional>
#include <string>

#include "tarnel/array/arrow/c_stream.hpp"
#include "tarnel/array/arrow/dtype_to_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/testing/duckdb_arrow.hpp"

namespace tarnel::test {

inline TarnelResult<void> create_duckdb_table(duckdb::Connection& con, const TarnelSession& session,
                                              const ArrayRef& table, const std::string& name) {
  auto arrow_session = session.get_or_insert_default<ArrowSession>();
  TarnelResult<arrow::Schema> schema = to_arrow_schema(*arrow_session, table.dtype());
  if (!schema.ok()) return std::move(schema).take_error();
  ExecutionCtx ctx(session);
  auto exported = to_arrow(*arrow_session, table, arrow::Field("", schema->struct_type(), false), ctx);
  if (!exported.ok()) return std::move(exported).take_error();
  auto batch = std::make_shared<std::optional<arrow::ArrowArrayData>>(std::move(exported->data));
  arrow::BatchProducer next = [batch]() -> TarnelResult<std::optional<arrow::ArrowArrayData>> {
    std::optional<arrow::ArrowArrayData> out = std::move(*batch);
    // Moving from an optional leaves it engaged, so without this reset a second call would yield a
    // moved-from batch instead of the empty optional that ends the stream.
    batch->reset();
    return out;
  };
  ArrowArrayStream stream;
  if (TarnelResult<void> made = arrow::export_stream(*schema, std::move(next), &stream); !made.ok()) return made;
  // DuckDB gets bare addresses, the stream's being that of a local: this works because Create runs
  // the whole scan before it returns.
  con.TableFunction("arrow_scan", {duckdb::Value::POINTER(reinterpret_cast<uintptr_t>(&stream)),
                                   duckdb::Value::POINTER(reinterpret_cast<uintptr_t>(&factory_produce)),
                                   duckdb::Value::POINTER(reinterpret_cast<uintptr_t>(&factory_schema))})
      ->Create(name);
  // factory_produce clears release when it hands the stream over, so this runs only if the scan
  // never took it.
  if (stream.release != nullptr) stream.release(&stream);
  return {};
}

}  // namespace tarnel::test
