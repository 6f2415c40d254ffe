#pragma once
// The Parquet file that the readers of one `ParquetBatchReader::open` share:
// its descriptor, its database and what its metadata said.

// DuckDB's header defines the Arrow C structs under its own guard: first.
#include <duckdb.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnel/io/std_file.hpp"
#include "tarnel/sql/offline_database.hpp"
#include "tarnel/sql/parquet_batch_reader.hpp"
#include "arrow_batches/batch_format.hpp"
#include "duckdb_allocator.hpp"

namespace tarnel::sql {

// DuckDB expands glob patterns in file names ("x[1].parquet" would read
// "x1.parquet", "*" several files). Reading through a descriptor of the file
// we opened ourselves names exactly that file, whatever its name holds.
// Only a regular file is read: DuckDB would wait on a FIFO for good.
class OpenedInput {
 public:
  static TarnelResult<OpenedInput> open(const std::string& path) {
    int error = 0;
    TarnelResult<LocalFileRef> file = LocalFile::open_read(path, &error);
    if (error != 0) return TarnelError::from_io(error, "Failed to open " + path);
    TN_ASSIGN_OR_RETURN(LocalFileRef opened, std::move(file));
    return OpenedInput(std::move(opened), path);
  }
  // The user's path, and the name DuckDB opens.
  const std::string& path() const { return path_; }
  std::string descriptor_path() const { return "/proc/self/fd/" + std::to_string(file_->fd()); }
  // DuckDB's messages name the descriptor; show the user's path instead.
  std::string user_text(std::string message) const {
    const std::string alias = descriptor_path();
    for (size_t at = message.find(alias); at != std::string::npos; at = message.find(alias, at + path_.size())) {
      message.replace(at, alias.size(), path_);
    }
    return message;
  }

 private:
  OpenedInput(LocalFileRef file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  LocalFileRef file_;
  std::string path_;
};

// The opened file and its database, shared by every reader of it.
struct ParquetBatchReader::File {
  std::optional<OpenedInput> input;
  std::unique_ptr<duckdb::DuckDB> db;
  std::string literal;  // the file as an SQL string literal
  uint64_t batch_rows = kParquetBatchRows;
  arrow::Schema schema;
  arrow::DataType batch_type;
  std::shared_ptr<const BatchFormat> format;  // of the query's rows
  int64_t row_count = 0;
  std::vector<uint64_t> row_group_rows;
  bool has_row_number_column = false;  // a column that `file_row_number` would clash with
  // DuckDB's allocator keeps freed memory for reuse for a while; at the rate
  // a scan frees it, that is hundreds of megabytes. Every few hundred
  // megabytes of batches made it is handed back, so memory stays bounded
  // however long the file. Counted in bytes, not values: what DuckDB frees
  // goes with the bytes it decodes, and a file of long strings, counted by
  // its values, never reached a hand-back. Each hand-back empties every
  // arena and stalls all threads while their address translations are
  // flushed, so not often. Only DuckDB's arenas: DuckDB's own flush trims
  // glibc's heaps too, which hold the writer's buffers, and the writer
  // faulted those pages in again at once (a third of the conversion's page
  // faults, a twentieth of its time).
  mutable DuckDBMemoryRelease freed_memory{uint64_t{256} << 20};

  // A batch was made and imported.
  void release_freed_memory(const arrow::ImportedArray& batch) const { freed_memory.count(imported_bytes(batch)); }

  // The bytes of a batch's buffers, its children's included.
  static uint64_t imported_bytes(const arrow::ImportedArray& array) {
    uint64_t bytes = 0;
    for (size_t i = 0; i < array.num_buffers(); ++i) bytes += array.buffer(i).len;
    for (const arrow::ImportedArray& child : array.children()) bytes += imported_bytes(child);
    if (const arrow::ImportedArray* dictionary = array.dictionary()) bytes += imported_bytes(*dictionary);
    return bytes;
  }

  // DuckDB's failures, naming the user's path rather than the descriptor.
  // The message is ours, or DuckDB's as `duckdb_error_text` tells it.
  TarnelError duckdb_error(std::string message) const {
    return TarnelError::external(input ? input->user_text(std::move(message)) : std::move(message));
  }
  TarnelError duckdb_error(const duckdb::ErrorData& error) const { return duckdb_error(duckdb_error_text(error)); }

  // What `run` returns, or what it threw as duckdb_error.
  template <class Run>
  auto catching(Run&& run) const {
    return catch_duckdb(std::forward<Run>(run), [this](std::string message) { return duckdb_error(std::move(message)); });
  }

  TarnelResult<std::unique_ptr<duckdb::Connection>> connect() const {
    return catching([&] { return std::make_unique<duckdb::Connection>(*db); });
  }

  // The query of every row of the file, with each row's number in the file
  // as its last column when `row_numbers`.
  std::string scan_sql(bool row_numbers) const {
    return "SELECT * FROM read_parquet(" + literal + (row_numbers ? ", file_row_number = true)" : ")");
  }
};

}  // namespace tarnel::sql
