#pragma once
// A COPY … PARTITION_BY of scans on few of DuckDB's threads. DuckDB's
// partitioned COPY keeps, for every thread, a buffer of each partition the
// thread has met (tens of KiB of vectors, however few its rows), and hands
// a thread's buffers to the files only once it holds 524,288 rows or has
// read its share; the threads' reads cover the whole table between them, so
// each meets most partitions. Where no thread reaches that many rows, each
// keeps its buffers to its end, and threads beyond a few add buffers and no
// speed: a COPY of 3M rows into 1,200 partitions peaked about 40 MB higher
// for each thread past four, and took no less time on sixteen. This plan
// step puts an operator of ours in the COPY's place that is DuckDB's COPY,
// states and all, but for running on two to four threads; only where the
// query is expected to read fewer rows than DuckDB's threads hand over at
// once (their number times the flush threshold), and its rows come from
// table scans through projections and filters. The rows read are the
// scan's before its filters: DuckDB expects any filter to keep a fifth of
// them, and 24M rows behind a filter that kept them all took 3.9-4.9 s on
// four threads against 2.2 s on sixteen. A larger COPY reads on every
// thread: reading is its work, and 200M rows of Parquet with zstd into 300
// partitions took 22 s on four threads against 13 s on sixteen (at 1.9 GB
// against 2.4 GB). The threads of any other query's last step (a join's
// probe, an aggregate's results) stay DuckDB's too. Letting every thread go
// on until DuckDB's buffers passed a bound, then stopping some, was tried
// and left out: each had made its buffers by then, and the ones stopped held
// their part of the input until the others ended.
//
// On those few threads the rows go in the query's order where DuckDB
// numbers the parts of its input (its scans do) and they hold few bytes, as
// wide as the scan's first rows (row_bytes.hpp): the threads read side by
// side, split their rows into four groups of partitions by a hash of their
// values, and hand each group's rows in the query's order (row_order.hpp) to
// states of DuckDB's COPY of the group's own, so that every partition file
// holds its rows in that order and is the same bytes whatever the number of
// threads. The bound above counts sixteen threads where DuckDB has fewer, so
// that this holds on any number of them. Wider rows, a larger COPY and other
// queries stay DuckDB's, their rows reaching the partitions as its threads
// hand them over: the groups keep every partition's file to the end, copy
// each row once more, and four groups would take the rows of all of
// DuckDB's threads. Wider rows go on two to four threads, one for every 2M
// rows: DuckDB's own buffers are each thread's.
//
// With RETURN_FILES DuckDB's answer names every file it opened, and the
// files it closes and opens again for one partition continue one file
// (closing_files.hpp): the operator keeps of those names the files written.

#include <duckdb.hpp>
#include <duckdb/execution/operator/persistent/physical_copy_to_file.hpp>
#include <duckdb/execution/physical_plan_generator.hpp>

namespace tarnel::sql {

// The partitioned COPY `copy` as DuckDB planned it, on few threads, with its
// rows in the query's order, and with RETURN_FILES naming the files written;
// the COPY itself when it is none of these.
duckdb::PhysicalOperator& partitioned_copy(duckdb::ClientContext& context, duckdb::PhysicalPlanGenerator& planner,
                                           duckdb::PhysicalCopyToFile& copy);

}  // namespace tarnel::sql
