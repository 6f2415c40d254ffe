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

#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/schema.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::sql {

inline constexpr uint64_t kParquetBatchRows = 8192;

// One row of `parquet_schema`: the schema tree in pre-order, the root first.
struct ParquetSchemaNode {
  std::string repetition;  // "REQUIRED", "OPTIONAL" or "REPEATED"
  int64_t num_children = 0;
};

// Whether each top-level column is REQUIRED, in column order.
std::vector<bool> required_top_level_columns(std::span<const ParquetSchemaNode> nodes);

class ParquetBatchReader {
 public:
  // Reads the file's metadata and schema; fails with DuckDB's message when the
  // file is not a Parquet file it can read.
  static TarnelResult<std::unique_ptr<ParquetBatchReader>> open(const std::string& path,
                                                                uint64_t batch_rows = kParquetBatchRows);
  ~ParquetBatchReader();

  const arrow::Schema& schema() const;
  // The row count recorded in the file's metadata.
  int64_t row_count() const;
  // Row counts of the row groups, in file order.
  const std::vector<uint64_t>& row_group_rows() const;

  // The next batch as a struct array of the schema's columns; none at the end.
  TarnelResult<std::optional<arrow::ImportedArray>> next();

  // Whether `row_groups` can make readers of parts of the file: not when it
  // has no row groups, nor when a column's name is DuckDB's row-number column.
  bool reads_row_group_ranges() const;
  // A reader of the row groups [first, end) alone, over the same file and
  // database. Readers of one file may run on different threads at once.
  TarnelResult<std::unique_ptr<ParquetBatchReader>> row_groups(size_t first, size_t end) const;

  struct File;
  struct State;

 private:
  explicit ParquetBatchReader(std::unique_ptr<State> state);
  static TarnelResult<void> read_metadata(File& file, State& state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnel::sql
