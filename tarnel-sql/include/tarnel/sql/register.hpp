#pragma once
// Tarnel files as a table source of an embedded DuckDB:
//
//   read_tarnel('path')          a table function with projection and
//                                filter push-down; `predicate_pushdown :=
//                                false` leaves every filter to DuckDB
//   SELECT * FROM 'x.tarnel'     a replacement scan for names ending in
//                                ".tarnel"
//   COPY … TO 'x.tarnel' (FORMAT tarnel)
//                                the query's rows written as a Tarnel file,
//                                completed by a rename only on success
//
// The functions read through `session` (its runtime does the I/O and
// decoding); DuckDB's threads block on that runtime, never the reverse.

#include <tarnel/session/session.hpp>

namespace duckdb {
class DatabaseInstance;
}

namespace tarnel::sql {

void register_tarnel(duckdb::DatabaseInstance& db, const TarnelSession& session);

}  // namespace tarnel::sql
