#pragma once
// Footers kept in DuckDB's object cache, keyed by path: one query binds a
// table several times (the view, preparing, executing), and each bind opens
// the file. A cached footer is used only while the file's size and
// modification time are those it was read with.

#include <duckdb.hpp>

#include <string>

#include <tarnel/file/open/tarnel_file.hpp>
#include <tarnel/session/session.hpp>

namespace tarnel::sql {

// `path` opened with the footer cached for it, or opened afresh (and its
// footer cached) when there is none or the file changed; a fresh open first
// reads `initial_read_size` bytes from the end of the file (at least the
// open's own minimum).
TarnelResult<TarnelFile> open_with_cached_footer(duckdb::ClientContext& context, const TarnelSession& session,
                                                 const std::string& path, uint64_t initial_read_size = 65535);

}  // namespace tarnel::sql
