#pragma once
// Where read_tarnel leans on DuckDB beyond its table function interface:
// the scan reuses the state, the conversion and the partition hand-out of
// DuckDB's Arrow scan, and names the row number as DuckDB's Parquet reader
// does. Only this header includes those parts of DuckDB, so an upgrade of
// DuckDB that changes them changes this file.

#include <duckdb.hpp>
#include <duckdb/common/multi_file/multi_file_reader.hpp>
#include <duckdb/function/table/arrow.hpp>

namespace tarnel::sql::read_tarnel {

// The row number, under the id and name DuckDB's Parquet reader gives it, so
// one query text fetches rows by index from either file.
inline constexpr duckdb::column_t kRowNumberColumn = duckdb::MultiFileReader::COLUMN_IDENTIFIER_FILE_ROW_NUMBER;
inline constexpr const char* kRowNumberName = "file_row_number";
// The file each row comes from, as DuckDB's Parquet reader names it.
inline constexpr duckdb::column_t kFilenameColumn = duckdb::MultiFileReader::COLUMN_IDENTIFIER_FILENAME;
inline constexpr const char* kFilenameName = "filename";

// The bind data, states and stream of DuckDB's Arrow scan that ours extend.
using ArrowBindData = duckdb::ArrowScanFunctionData;
using ArrowGlobalState = duckdb::ArrowScanGlobalState;
using ArrowLocalState = duckdb::ArrowScanLocalState;
using ArrowStream = duckdb::ArrowArrayStreamWrapper;
using ArrowChunk = duckdb::ArrowArrayWrapper;

// The columns of `bind.schema_root` as DuckDB's types and Arrow conversions.
inline void populate_arrow_table(duckdb::ClientContext& context, ArrowBindData& bind) {
  duckdb::ArrowTableFunction::PopulateArrowTableSchema(duckdb::DBConfig::GetConfig(context), bind.arrow_table,
                                                       bind.schema_root.arrow_schema);
}

// The rows of `local.chunk` from `local.chunk_offset` on into `rows`, whose
// row ids start at `first_row`.
inline void arrow_to_duckdb(ArrowLocalState& local, const duckdb::arrow_column_map_t& columns,
                            duckdb::DataChunk& rows, duckdb::idx_t first_row) {
  duckdb::ArrowTableFunction::ArrowToDuckDB(local, columns, rows, first_row);
}

// A thread's partition is the batch index of the unit it converts.
struct ArrowScanParts : duckdb::ArrowTableFunction {
  using duckdb::ArrowTableFunction::ArrowGetPartitionData;
};

}  // namespace tarnel::sql::read_tarnel
