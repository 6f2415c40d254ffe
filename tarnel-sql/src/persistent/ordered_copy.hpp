#pragma once
// A COPY to one Tarnel file, its query read by all of DuckDB's threads. A
// copy function without batches runs its query on one thread, the scan
// included; one with batches lets DuckDB keep every part its threads have
// read ahead of the slowest, up to a quarter of its memory limit. This plan
// step puts an operator of ours in the COPY's place: the query's threads
// copy their rows side by side, and hand them on in the query's order within
// a bound of ours (row_order.hpp) to the same file a one-thread COPY writes,
// which makes the same bytes of them. COPYs into folders, by size, with
// RETURN_FILES or WRITE_EMPTY_FILE false, and queries whose parts DuckDB
// cannot number, stay DuckDB's; a COPY … PARTITION_BY of scans runs on few
// of its threads (partitioned_copy.hpp).

#include <duckdb.hpp>
#include <duckdb/optimizer/optimizer_extension.hpp>

namespace tarnel::sql {

void take_ordered_copies(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan);

}  // namespace tarnel::sql
