#pragma once
// Whether a COPY's query reads only sources whose batches are bounded: in a
// batched COPY DuckDB hands a batch over only once it has read all of it, so
// a source whose one batch is all its input (a CSV read from a pipe) would be
// held whole in memory before any of it is written. Parquet and Tarnel files
// and tables come in row groups; a query that reads anything else is sunk on
// one thread, its rows handed over as they come.

#include <duckdb.hpp>
#include <duckdb/parser/query_node.hpp>

namespace tarnel::sql {

bool reads_in_bounded_batches(const duckdb::QueryNode& query);

}  // namespace tarnel::sql
