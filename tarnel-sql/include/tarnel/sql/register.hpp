#pragma once
// Tarnel files as a table source of an embedded DuckDB:
//
//   read_tarnel('path')          a table function with projection, filter
//                                and limit push-down; `predicate_pushdown :=
//                                false` leaves every filter to DuckDB, and
//                                partition columns come from paths such as
//                                dir/b=1/part.tarnel
//   SELECT * FROM 'x.tarnel'     a replacement scan for names ending in
//                                ".tarnel"
//   COPY … TO 'x.tarnel' (FORMAT tarnel)
//                                the query's rows written as a Tarnel file,
//                                completed by a rename only on success
//
// The functions read through `session` (its runtime does the I/O and
// decoding); DuckDB's threads block on that runtime, never the reverse.

#include <tarnel/session/session.hpp>

#include <string>

namespace duckdb {
class ClientContext;
class DatabaseInstance;
}

namespace tarnel::sql {

void register_tarnel(duckdb::DatabaseInstance& db, const TarnelSession& session);

// Binds `read_tarnel(path)` as a statement naming it would, throwing the
// errors that bind throws, without planning a statement: a caller checks
// the file before running its own SQL, whose bind then finds the footer
// cached.
void check_tarnel_table(duckdb::ClientContext& context, const TarnelSession& session, const std::string& path);

}  // namespace tarnel::sql
