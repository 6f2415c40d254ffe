#pragma once
// Helpers of the DuckDB-linked tests: handing an Arrow stream to DuckDB's
// arrow_scan, and reading a one-value answer.
#include <duckdb.hpp>
#include <duckdb/function/table/arrow.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarnel::test {

// DuckDB's arrow_scan asks a factory for the schema, then for the stream itself.
inline void factory_schema(ArrowArrayStream* factory, ArrowSchema& out) {
  EXPECT_EQ(factory->get_schema(factory, &out), 0);
}

inline duckdb::unique_ptr<duckdb::ArrowArrayStreamWrapper> factory_produce(uintptr_t factory,
                                                                           duckdb::ArrowStreamParameters&) {
  auto* stream = reinterpret_cast<ArrowArrayStream*>(factory);
  auto wrapper = duckdb::make_uniq<duckdb::ArrowArrayStreamWrapper>();
  wrapper->arrow_array_stream = *stream;
  stream->release = nullptr;  // moved: DuckDB's wrapper releases it
  return wrapper;
}

// The first value of the answer as an integer; -1 (and a failure) on an error.
inline int64_t count(duckdb::Connection& con, const std::string& sql) {
  auto result = con.Query(sql);
  EXPECT_FALSE(result->HasError()) << result->GetError();
  return result->HasError() ? -1 : result->GetValue(0, 0).GetValue<int64_t>();
}

}  // namespace tarnel::test
