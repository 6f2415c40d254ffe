#pragma once
// One Arrow record batch made of the engine's chunks in a BatchFormat. Every
// allocation is checked: DuckDB's appenders grow their buffers by malloc and
// realloc and write through them unchecked, so each append finds its room
// made first (AppenderRoom), and a column cast into its stored type is cast
// into DuckDB's vectors, whose allocations are checked.

#include <duckdb.hpp>
#include <duckdb/common/arrow/appender/append_data.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include <tarnel/error/result.hpp>

#include "arrow_batches/appender_room.hpp"
#include "arrow_batches/batch_format.hpp"

namespace tarnel::sql {

// DuckDB's Arrow appender with its children made, appended and finished as
// its own appender does, but for top-level strings appended as views in one
// pass, and for the room made before each append.
class BatchAppender {
 public:
  BatchAppender(std::shared_ptr<const BatchFormat> format, uint64_t capacity);

  // Appends rows [from, to) of `chunk`, or none of them: when an allocation
  // fails ("memory allocation of N bytes failed", remembered as
  // AllocationFailed remembers it) or a value cannot be cast into its stored
  // type (naming its column).
  TarnelResult<void> append(duckdb::DataChunk& chunk, duckdb::idx_t from, duckdb::idx_t to);

  uint64_t rows() const { return rows_; }

  // The batch as a struct array of the columns, without nulls of its own.
  ArrowArray finish();

 private:
  std::shared_ptr<const BatchFormat> format_;
  duckdb::vector<duckdb::unique_ptr<duckdb::ArrowAppendData>> columns_;
  std::vector<AppenderRoom> rooms_;  // of each column
  uint64_t rows_ = 0;
};

}  // namespace tarnel::sql
