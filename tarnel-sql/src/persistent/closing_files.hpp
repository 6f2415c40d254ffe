#pragma once
// The files of one COPY being closed. A COPY … PARTITION_BY closes its many
// files one after another on the DuckDB thread that flushes them, under
// DuckDB's lock: waiting there for each file's writer to end would leave
// every other thread idle. Instead a file closes while DuckDB goes on, a few
// at once; the close that leaves no file open (the COPY's last) waits for
// them all and reports the first failure, so the COPY ends only when every
// file is complete, or fails. Once one file failed, every later step of any
// file ends with that failure rather than going on writing.
//
// Small files close many at once: each one's end is a chain of short steps
// from task to task, and with two files a worker closing, DuckDB's thread
// waited for the oldest most of the time while the workers slept between
// steps. Past `fewest_closing` files, the rows handed to the closing files
// stay under a budget, so large files keep close to that many at once.
//
// DuckDB keeps at most a hundred partitions' files open: past that it closes
// one to open another, and opens a partition's next file when more of its
// rows come. Each of the 1,000 partitions of a million rows came as seven to
// fourteen files of about a hundred rows. A partition's file that DuckDB
// closes while others stay open is kept instead, and the partition's next
// file continues it. Kept files are bounded in count and in the rows they
// were handed, the oldest closing first, unless the bounds are unbounded
// (a COPY whose partitions take rows side by side: which files DuckDB closes
// then depends on the threads); the COPY's last close closes them all. A kept file holds no descriptor (its writer opens the file only to
// write), so the descriptor limit is no bound of theirs.
//
// DuckDB holds a COPY … PARTITION_BY's rows in buffers of its own, a few
// pages for each partition and thread, until it has handed them all over;
// its allocator keeps what it then frees, and the writers' memory (from the
// C library) grows beside it. The cells of the files closing are counted
// towards handing that memory back, and the COPY's last close hands it back
// before its files compress: DuckDB's buffers are all gone by then.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "duckdb_allocator.hpp"
#include "persistent/file_write.hpp"

namespace tarnel::sql {

class ClosingFiles {
 public:
  struct Bounds {
    size_t fewest_closing = 0;
    size_t most_closing = 0;
    uint64_t closing_cells = 0;  // rows times columns
    size_t most_kept = 0;
    uint64_t kept_cells = 0;
  };

  // `freed_memory` is shared with the files, which count the rows they take.
  ClosingFiles(Bounds bounds, std::shared_ptr<DuckDBMemoryRelease> freed_memory)
      : bounds_(bounds), freed_memory_(std::move(freed_memory)) {}
  ClosingFiles(const ClosingFiles&) = delete;
  ClosingFiles& operator=(const ClosingFiles&) = delete;
  // A COPY that failed drops its kept files and lets its closing ones end
  // rather than cut them off.
  ~ClosingFiles();

  void opened();
  // A file dropped unfinished: the COPY failed, and its kept files go too.
  void abandoned();

  // The kept file of a partition (`key`), if there is one.
  std::unique_ptr<FileWrite> take_kept(const std::string& key);

  // Takes a file whose rows have all been handed over, to keep (under
  // `key`, when it has one) or to close: to compress the last of its rows
  // and commit it. Throws the first failure of the COPY's files.
  void close(std::unique_ptr<FileWrite> file, const std::string& key);

  void failed(std::string message);
  bool has_failed();
  void throw_if_failed();

 private:
  struct Closing {
    Task<WriteOutcome> writer;
    uint64_t cells = 0;
  };
  struct Kept {
    std::string key;
    std::unique_ptr<FileWrite> file;
  };

  // Adds a closing file and joins the oldest beyond the bounds; all of them
  // when asked and no file is open.
  void join_beyond_bounds(std::optional<Closing> closed, bool all_when_none_open);

  const Bounds bounds_;
  const std::shared_ptr<DuckDBMemoryRelease> freed_memory_;
  std::mutex mutex_;
  size_t open_ = 0;
  uint64_t closing_cells_ = 0;
  std::deque<Closing> closing_;
  std::list<Kept> kept_;  // oldest first
  std::unordered_map<std::string, std::list<Kept>::iterator> kept_at_;
  uint64_t kept_cells_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace tarnel::sql
