#pragma once
// Footers kept in DuckDB's object cache, keyed by path: one query binds a
// table several times (the view, preparing, executing), and each bind opens
// the file. A cached footer is used only while the file's size and
// modification time are those it was read with.

#include <duckdb.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/file/open/tarnel_file.hpp>
#include <tarnel/io/read_at.hpp>
#include <tarnel/session/session.hpp>

#include "read_tarnel/duckdb_file_source.hpp"

namespace tarnel::sql {

// A file's open, found out but not yet made: its byte source, its version
// and the footer cached for that version, if any. Finding out is a stat or
// an open through DuckDB's file system, made on the calling thread; the
// open itself runs on the runtime.
struct PreparedOpen {
  std::string path;
  std::shared_ptr<const TarnelReadAt> source;  // none: the local reader
  std::optional<FileVersion> version;          // none: no such file (the open says why)
  std::optional<FileLayout> cached_footer;
  uint64_t initial_read_size = 65535;
};

TarnelResult<PreparedOpen> prepare_open(duckdb::ClientContext& context, const TarnelSession& session,
                                        const std::string& path, uint64_t initial_read_size = 65535);

// The files of `opens` opened in their order, in one hand-off to the
// runtime: a hand-off per file there and back costs far more than opening
// one from its cached footer, which reads nothing. Files without a cached
// footer open together; their footers join the cache.
std::vector<TarnelResult<TarnelFile>> open_prepared(duckdb::ClientContext& context, const TarnelSession& session,
                                                    std::vector<PreparedOpen> opens);

// `path` opened with the footer cached for it, or opened afresh (and its
// footer cached) when there is none or the file changed; a fresh open first
// reads `initial_read_size` bytes from the end of the file (at least the
// open's own minimum).
TarnelResult<TarnelFile> open_with_cached_footer(duckdb::ClientContext& context, const TarnelSession& session,
                                                 const std::string& path, uint64_t initial_read_size = 65535);

}  // namespace tarnel::sql
