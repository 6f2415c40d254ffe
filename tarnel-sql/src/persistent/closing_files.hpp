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

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "persistent/file_write.hpp"

namespace tarnel::sql {

class ClosingFiles {
 public:
  struct Bounds {
    size_t fewest_closing = 0;
    size_t most_closing = 0;
    uint64_t closing_cells = 0;  // rows times columns
  };

  explicit ClosingFiles(Bounds bounds) : bounds_(bounds) {}
  ClosingFiles(const ClosingFiles&) = delete;
  ClosingFiles& operator=(const ClosingFiles&) = delete;
  // A COPY that failed lets its closing files end rather than cut them off.
  ~ClosingFiles();

  void opened();
  // A file dropped unfinished: the COPY failed.
  void abandoned();

  // Takes a file whose rows have all been handed over, to compress the last
  // of them and commit it. Throws the first failure of the COPY's files.
  void close(std::unique_ptr<FileWrite> file);

  void failed(std::string message);
  void throw_if_failed();

 private:
  struct Closing {
    Task<WriteOutcome> writer;
    uint64_t cells = 0;
  };

  // Joins the oldest closing files beyond the bounds, all of them when no
  // file is open.
  void join_beyond_bounds(std::vector<Closing> closed);

  const Bounds bounds_;
  std::mutex mutex_;
  size_t open_ = 0;
  uint64_t closing_cells_ = 0;
  std::deque<Closing> closing_;
  std::optional<std::string> failure_;
};

}  // namespace tarnel::sql
