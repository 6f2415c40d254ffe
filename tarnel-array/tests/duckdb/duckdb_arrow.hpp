#pragma once
// Arrow data out of DuckDB for tests: a query's result read through DuckDB's
// Arrow stream, every batch checked by our C interface layer.

#include <duckdb.hpp>
#include <duckdb/common/arrow/result_arrow_wrapper.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/arrow/c_stream.hpp"

namespace tarnel::duckdb_test {

inline void run(duckdb::Connection& con, const std::string& sql) {
  auto r = con.Query(sql);
  ASSERT_FALSE(r->HasError()) << r->GetError();
}

struct Batches {
  arrow::Schema schema;
  std::vector<arrow::ImportedArray> batches;
};

// The result of `sql` in batches of at most `batch_rows` rows.
inline TarnelResult<Batches> read_arrow(duckdb::Connection& con, const std::string& sql, uint64_t batch_rows = 2048) {
  auto result = con.Query(sql);
  if (result->HasError()) return TarnelError::other(result->GetError());
  auto* producer = new duckdb::ResultArrowArrayStreamWrapper(std::move(result), batch_rows);
  TN_ASSIGN_OR_RETURN(arrow::ArrowStreamReader reader, arrow::ArrowStreamReader::open(&producer->stream));
  Batches out{reader.schema(), {}};
  TN_ASSIGN_OR_RETURN(out.batches, reader.read_all());
  return out;
}

}  // namespace tarnel::duckdb_test
