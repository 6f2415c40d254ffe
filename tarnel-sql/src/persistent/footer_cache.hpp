#pragma once
// Footers kept in DuckDB's object cache, keyed by path: one query binds a
// table several times (the view, preparing, executing), and each bind opens
// the file. A cached footer is used only while the file's size and
// modification time are those it was read with. The local files used last
// are kept open too, and keep their layout readers alive: opening a file and
// building its readers cost far more than a scan of a small file's rows, and
// a query over many files would pay it for each file again. Both are
// bounded: the least recently used go first. The files' opens run a bounded
// number at once.

#include <duckdb.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/file/open/tarnel_file.hpp>
#include <tarnel/io/file_pool.hpp>
#include <tarnel/io/object_store.hpp>
#include <tarnel/session/session.hpp>

#include "read_tarnel/duckdb_file_source.hpp"

namespace tarnel::sql {

// An opened file, and what keeps it in use: while a bind holds it, the
// segments its scans used last stay cached; once none does, they go (the
// file itself may stay open for the next bind).
struct OpenedTarnelFile {
  TarnelFile file;
  std::shared_ptr<const void> in_use;
  std::optional<FileVersion> version;  // of what was opened
  PooledFileRef local_file;            // a local file's descriptor, which its reads go through
};

// Footers the cache holds at most, and of those, the files it keeps open.
inline constexpr size_t kCachedFooters = 4096;
inline constexpr size_t kFilesKeptOpen = 256;

// A file's open, found out but not yet made: the object opened, its version
// (taken from what was opened) and the footer cached for that version, if
// any. Finding out is a stat and an open, locally or through DuckDB's file
// system, made on the calling thread; reading the footer runs on the runtime.
struct PreparedOpen {
  std::string path;
  ObjectStoreRef store;  // the opened object's; none: the local reader opens the path (or says why it cannot)
  PooledFileRef local_file;  // what `store` reads, of a local file
  bool local = true;     // a local file, kept open in the cache
  std::optional<FileVersion> version;  // none: no such file (the open says why)
  std::optional<FileLayout> cached_footer;
  // The file as a bind before this one opened it, with what keeps it in use.
  std::optional<OpenedTarnelFile> cached_file;
  uint64_t initial_read_size = 65535;
};

// As `prepare_open` for a local regular file, found out with one stat and
// the cache on the calling thread; none for any other name.
std::optional<PreparedOpen> prepare_local_open(duckdb::ClientContext& context, const std::string& path,
                                               uint64_t initial_read_size = 65535);

TarnelResult<PreparedOpen> prepare_open(duckdb::ClientContext& context, const TarnelSession& session,
                                        const std::string& path, uint64_t initial_read_size = 65535);

// The files of `opens` opened in their order, in one hand-off to the
// runtime: a hand-off per file there and back costs far more than opening
// one from its cached footer, which reads nothing; a file kept open is not
// opened again. Files without a cached footer open together; their footers
// join the cache, and the local files stay open in it for the binds after.
std::vector<TarnelResult<OpenedTarnelFile>> open_prepared(duckdb::ClientContext& context,
                                                          const TarnelSession& session,
                                                          std::vector<PreparedOpen> opens);

// The root layout reader of `opened`, the file at `path`, shared with the
// other opens of the file (persistent/layout_readers.hpp), whose file and
// descriptor `opened` then takes; `opened` keeps it in use, and so does the
// cache while it keeps the file open.
TarnelResult<LayoutReaderRef> layout_reader_of(duckdb::ClientContext& context, const std::string& path,
                                               OpenedTarnelFile& opened);

}  // namespace tarnel::sql
