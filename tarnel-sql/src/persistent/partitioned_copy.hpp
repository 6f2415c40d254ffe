#pragma once
// A COPY … PARTITION_BY of scans on few of DuckDB's threads. DuckDB's
// partitioned COPY keeps, for every thread, a buffer of each partition the
// thread has met (tens of KiB of vectors, however few its rows), and hands
// a thread's buffers to the files only once it holds 524,288 rows or has
// read its share; the threads' reads cover the whole table between them, so
// each meets most partitions. Past a few threads, each thread more adds its
// buffers and no speed: a COPY of 3M rows into 1,200 partitions peaked about
// 40 MB higher for each thread past four, and took no less time on sixteen.
// What it costs is reading on fewer threads where reading is the work: 20M
// rows of Parquet with zstd into 300 partitions took 1.9 s on four threads
// against 1.4-1.7 s on sixteen (at 1.0 GB against 1.5 GB). Letting threads
// go on until DuckDB's buffers passed a bound, then stopping some, was tried
// and left out: every thread had made its buffers by then, and the ones
// stopped held their part of the input until the others ended.
// This plan step puts an operator of ours in the COPY's place that is
// DuckDB's COPY, states and all, but for the threads its rows are read on.
// Only a COPY whose rows come from table scans through projections and
// filters is taken: the threads of any other query's last step (a join's
// probe, an aggregate's results) stay DuckDB's.

#include <duckdb.hpp>
#include <duckdb/execution/operator/persistent/physical_copy_to_file.hpp>
#include <duckdb/execution/physical_plan_generator.hpp>

namespace tarnel::sql {

// The partitioned COPY `copy` as DuckDB planned it, on few threads; the
// COPY itself when it is not one of those above.
duckdb::PhysicalOperator& on_few_threads(duckdb::PhysicalPlanGenerator& planner, duckdb::PhysicalCopyToFile& copy);

}  // namespace tarnel::sql
