#pragma once
// Reads a Parquet file through DuckDB's `read_parquet`, in file order, as Arrow
// record batches of at most `batch_rows` rows. DuckDB produces chunks of 2,048
// rows; they are gathered into batches, and a batch never spans two row
// groups (the row-group sizes are the partitions DuckDB's scan reports).
// DuckDB's Arrow export marks every field nullable; columns that the Parquet
// schema declares REQUIRED are made non-nullable here.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/schema.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/sql/database_settings.hpp"

namespace tarnel::sql {

inline constexpr uint64_t kParquetBatchRows = 8192;

// One row of `parquet_schema`: the schema tree in pre-order, the root first.
struct ParquetSchemaNode {
  std::string repetition;  // "REQUIRED", "OPTIONAL" or "REPEATED"
  int64_t num_children = 0;
};

// Whether each top-level column is REQUIRED, in column order.
std::vector<bool> required_top_level_columns(std::span<const ParquetSchemaNode> nodes);

// Every batch of a file, as `ParquetBatchReader::next` cuts them, made by
// several of DuckDB's threads at once (a row group each) and handed on in
// file order as non-nullable struct arrays. Dropping it stops the reading.
class OrderedParquetBatches {
 public:
  virtual ~OrderedParquetBatches() = default;
  // The next batch; none after the last. A failure is the last item.
  virtual asio::awaitable<std::optional<TarnelResult<ArrayRef>>> next() = 0;
  // Whether `next` would answer without waiting.
  virtual bool item_ready() = 0;
};

class ParquetBatchReader {
 public:
  // Reads the file's metadata and schema; fails with DuckDB's message when the
  // file is not a Parquet file it can read.
  // `threads`: how many of DuckDB's threads `read_in_order` reads with;
  // `settings`: those of the database it reads through.
  static TarnelResult<std::unique_ptr<ParquetBatchReader>> open(const DatabaseSettings& settings,
                                                                const std::string& path,
                                                                uint64_t batch_rows = kParquetBatchRows,
                                                                uint64_t threads = 1);
  ~ParquetBatchReader();

  const arrow::Schema& schema() const;
  // The row count recorded in the file's metadata.
  int64_t row_count() const;
  // DuckDB's threads that `read_in_order` reads with.
  uint64_t threads() const;
  // Row counts of the row groups, in file order.
  const std::vector<uint64_t>& row_group_rows() const;

  // The next batch as a struct array of the schema's columns; none at the end.
  // Its query runs on the calling thread alone: only for a reader opened
  // with one thread, whose database has no threads of its own to run it on.
  TarnelResult<std::optional<arrow::ImportedArray>> next();

  // Whether `read_in_order` can read the file by several threads: not when
  // it has no row groups, nor when a column's name is DuckDB's row-number
  // column, which tells each thread where its rows go.
  bool reads_in_parallel() const;

  // Every batch of the file, as `next` cuts them, by a query of its own
  // that runs on `runtime`'s blocking pool and the reader's threads (one when
  // it cannot read in parallel). A thread reading past the row group being
  // handed on waits while `read_ahead_bytes` of batches wait for the
  // consumer; the one reading that row group while `front_bytes` of them do.
  // A thread hands its batches on `unit` at a time (the last of a row group
  // with those before it), so that the consumer is woken once for them.
  TarnelResult<std::unique_ptr<OrderedParquetBatches>> read_in_order(RuntimeHandle runtime, uint64_t read_ahead_bytes,
                                                                     uint64_t front_bytes, size_t unit = 1) const;

  struct File;
  struct State;

 private:
  explicit ParquetBatchReader(std::unique_ptr<State> state);
  const std::shared_ptr<const File>& file_ref() const;
  static TarnelResult<void> read_metadata(File& file, State& state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnel::sql
