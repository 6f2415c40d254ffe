#pragma once
// One Tarnel file that `COPY … TO` writes from DuckDB's rows: DuckDB's
// threads copy its chunks and hand them over in batches; the file's writer
// task turns them into arrays and writes them on the runtime.

#include <duckdb.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tarnel/io/channel.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/layout/strategy.hpp>

#include "arrow_batches/batch_format.hpp"
#include "persistent/copy_paths.hpp"
#include "persistent/output_file.hpp"

namespace tarnel::sql {

// Rows per array handed to the writer, as `tn convert` reads Parquet.
inline constexpr duckdb::idx_t kBatchRows = 8192;

// DuckDB's rows as the writer takes them: its chunks copied as they are sunk,
// turned into Arrow arrays and imported by the file's writer on the runtime.
// The thread that sinks them is, for a COPY … PARTITION_BY, the one that
// flushes every file in turn under DuckDB's lock: the conversion there left
// under two processors busy over thousands of small files.
struct RowFormat {
  DType dtype;  // the file's struct type
  std::shared_ptr<const BatchFormat> batches;
  TarnelSession session;

  const duckdb::vector<duckdb::LogicalType>& types() const { return batches->types; }
};

// Rows [from, to) of a copied chunk.
struct RowPiece {
  std::shared_ptr<duckdb::DataChunk> chunk;
  duckdb::idx_t from = 0;
  duckdb::idx_t to = 0;
};

// The pieces of one array handed to the writer.
using RowBatch = std::vector<RowPiece>;

// Rows for the writer to turn into an array, or an array made of them by
// the thread that sank them.
using SinkBatch = std::variant<RowBatch, ArrayRef>;

// A batch, or (empty) the mark that every row was sent. A channel that
// closes without the mark was abandoned: the query failed or was cancelled,
// and the file must not be completed.
using SinkItem = std::optional<SinkBatch>;

class BatchAppender;

// The rows `appender` holds as the array a writer takes; the appender is
// finished.
TarnelResult<ArrayRef> finish_batch(const RowFormat& format, BatchAppender& appender);

// What a file's writer task ends with: the message of its failure, or none.
using WriteOutcome = TarnelResult<std::optional<std::string>>;

std::optional<std::string> failure_of(const WriteOutcome& outcome);

// One Tarnel file being written: the writer task reading batches from the
// channel, and the rows not yet gathered into a full batch. What DuckDB's
// thread does for a file is copy its rows; the rest is the writer's, on the
// runtime. The writer starts with the first full batch or the end: a file
// of fewer rows holds no writer, no open file and no buffers of its layout
// until it closes. Dropped before `finish`, the file is abandoned: the
// writer sees the channel close without the end mark and fails, and the
// temporary file goes with it.
class FileWrite {
 public:
  struct Target {
    std::string path;
    // Moved onto an existing file once committed (DuckDB's `tmp_<name>`).
    bool replaces_later = false;
    // A file of a COPY into a folder that is not to replace files there:
    // its commit fails where another has put a file at its path meanwhile.
    bool never_replaces = false;
    // A file in the COPY's folder (a partition's, a thread's): a link at its
    // path is replaced, never gone through.
    bool in_folder = false;
    // The COPY's hold on that `tmp_<name>`, where it is a local file.
    std::shared_ptr<TmpFileClaim> claim;
  };

  FileWrite(duckdb::DatabaseInstance& db, const TarnelSession& session, const LayoutStrategyRef& strategy,
            std::shared_ptr<const RowFormat> format, std::shared_ptr<OutputPlace> place,
            std::shared_ptr<CopyPaths> paths, Target target);
  FileWrite(const FileWrite&) = delete;
  FileWrite& operator=(const FileWrite&) = delete;
  ~FileWrite();

  uint64_t cells() const { return cells_; }

  // Takes rows copied from DuckDB; the failure of the writer, which has
  // stopped, when it refuses them.
  std::optional<std::string> append(const std::shared_ptr<duckdb::DataChunk>& copy);
  // Takes rows already made into an array (finish_batch); a file takes
  // either copied rows or arrays. As `append` when refused.
  std::optional<std::string> append(ArrayRef array);

  // Hands over the last rows and the end mark: the writer, to be joined, or
  // its failure.
  std::variant<Task<WriteOutcome>, std::string> finish();

 private:
  void start(const SinkBatch& first);
  std::optional<std::string> send_pending();
  // A refused send means the writer has stopped: its error is the reason.
  std::optional<std::string> send(SinkItem item);

  duckdb::DatabaseInstance& db_;
  TarnelSession session_;
  LayoutStrategyRef strategy_;
  RuntimeHandle runtime_;
  std::shared_ptr<const RowFormat> format_;
  std::shared_ptr<OutputPlace> place_;
  std::shared_ptr<CopyPaths> paths_;  // told what the commit put at the target
  Target target_;
  std::optional<Sender<SinkItem>> rows_;
  std::optional<Task<WriteOutcome>> writer_;
  bool started_ = false;
  // The rows not yet sent: copied rows, or pieces of arrays (never both).
  RowBatch pending_;
  std::vector<ArrayRef> pending_arrays_;
  duckdb::idx_t pending_rows_ = 0;
  uint64_t cells_ = 0;  // rows times columns handed to the writer
};
}  // namespace tarnel::sql
