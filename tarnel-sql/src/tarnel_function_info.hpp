#pragma once
// The Tarnel session that `register_tarnel` hands to DuckDB. It travels as
// the info of the read_tarnel table function; callbacks that get no function
// of their own (the copy function's bind) find it there through the catalog.

#include <duckdb.hpp>

#include <tarnel/session/session.hpp>

namespace tarnel::sql {

inline constexpr const char* kReadTarnel = "read_tarnel";

struct TarnelFunctionInfo : duckdb::TableFunctionInfo {
  explicit TarnelFunctionInfo(TarnelSession session) : session(std::move(session)) {}
  TarnelSession session;
};

// The session read_tarnel was registered with in the database of `context`.
TarnelSession registered_session(duckdb::ClientContext& context);

}  // namespace tarnel::sql
