#pragma once
// The root layout readers of the files a database's scans hold, by path:
// an open of a file whose reader another open still holds shares it, and
// what it has worked out (statistics read, zones pruned), so a file a list
// names twice, or that two queries read at once, builds one. The map keeps
// none alive by itself, and shares none across versions of a file (its
// size, time or inode changed).
//
// A reader reads through the file it was built from, and that file's
// descriptor: an open that shares it takes them too, so that the descriptor
// its scan holds (take_up.hpp) is the one its reads go through. Were it to
// hold one of its own, the reads would go through a descriptor nobody
// holds, which the pool may close and, once the path is renamed over,
// cannot open again.

#include <duckdb.hpp>

#include <memory>
#include <string>

#include <tarnel/file/open/tarnel_file.hpp>
#include <tarnel/io/file_pool.hpp>
#include <tarnel/layout/layout.hpp>

#include "read_tarnel/duckdb_file_source.hpp"

namespace tarnel::sql {

// A reader the opens of one file share while any of them holds it, with
// the file it reads and, of a local file, the descriptor its reads go through.
struct SharedLayoutReader {
  LayoutReaderRef reader;
  TarnelFile file;
  PooledFileRef local_file;
};

// The reader of `path` at `version`, opened as `file` (through `local_file`,
// of a local file): the one an open before still holds, or one built now
// ("reusing layout reader for " and "creating layout reader for ", each
// followed by the path, at trace level).
TarnelResult<std::shared_ptr<const SharedLayoutReader>> shared_layout_reader(duckdb::ClientContext& context,
                                                                             const std::string& path,
                                                                             const FileVersion& version,
                                                                             const TarnelFile& file,
                                                                             const PooledFileRef& local_file);

}  // namespace tarnel::sql
