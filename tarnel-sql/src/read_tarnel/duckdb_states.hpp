#pragma once
// The states DuckDB keeps for a scan of read_tarnel and the functions that
// run it: one global state over the shared split stream, one local state
// per DuckDB thread, each converting the units it takes itself.

#include <duckdb.hpp>

namespace tarnel::sql::read_tarnel {

// The state DuckDB's Arrow scan keeps, over our stream: the threads it may
// use are bounded by the splits there are to share; the columns DuckDB
// filters on but does not return are converted too, then left out.
duckdb::unique_ptr<duckdb::GlobalTableFunctionState> init_global(duckdb::ClientContext& context,
                                                                 duckdb::TableFunctionInitInput& input);

// As DuckDB's Arrow scan sets up a thread, but without taking a unit yet:
// a thread takes one only when it is asked for rows.
duckdb::unique_ptr<duckdb::LocalTableFunctionState> init_local(duckdb::ExecutionContext& context,
                                                               duckdb::TableFunctionInitInput& input,
                                                               duckdb::GlobalTableFunctionState* global);

// Each thread converts the units it takes into DuckDB chunks itself; only
// taking a unit is shared. The filters left to DuckDB are applied here, and a
// vector they empty is skipped: an empty chunk would end the scan.
void scan(duckdb::ClientContext& context, duckdb::TableFunctionInput& input, duckdb::DataChunk& output);

// Percent of the scan done; -1 when unknown.
double progress(duckdb::ClientContext& context, const duckdb::FunctionData* data,
                const duckdb::GlobalTableFunctionState* global);

// count(*) asks for no column: DuckDB then scans the "empty" column we
// declare, which DuckDB's Arrow scan knows as the row-id column: it reads no
// field and fills only row numbers. The row number of each row in the file
// is the scan's row index.
duckdb::virtual_column_map_t virtual_columns(duckdb::ClientContext& context,
                                             duckdb::optional_ptr<duckdb::FunctionData> data);
// What names a row for DuckDB's late materialization (a top-N or LIMIT that
// finds its rows by their sort columns and then fetches only those): the row
// number, and the file's name when the scan reads several files.
duckdb::vector<duckdb::column_t> row_id_columns(duckdb::ClientContext& context,
                                                duckdb::optional_ptr<duckdb::FunctionData> bind_data);

}  // namespace tarnel::sql::read_tarnel
