#pragma once
// The rows DuckDB's partitioning of a COPY holds back, counted as it counts
// them, so that rows handed to it in order reach each partition in order.
//
// Of a call's rows, DuckDB appends a partition's to the partition at once
// when they are at least half its buffer (64) or the call holds that
// partition alone; fewer go into the partition's buffer, which goes to the
// partition once it holds 64. A partition's 64 rows of a call while its
// buffer holds some would go before the buffered ones. So such rows are
// split: the first call takes as many as fill the buffer (which then goes to
// the partition), a second call the rest. A call of one partition alone
// whose buffer holds rows needs the state's buffers flushed first (as a
// state's end flushes them); every other call goes whole.
//
// Partitions are told apart by their keys' hash: two keys of one 64-bit
// hash would be counted as one partition.

#include <duckdb.hpp>

#include <cstdint>
#include <vector>

namespace tarnel::sql {

class PartitionBuffers {
 public:
  // How the rows [from, end) of `hashes` go to DuckDB. With `second` none,
  // they go in one call; otherwise the first call takes the rows `first`
  // selects (`first_count` of them, in order), the second `second`'s. The
  // counts are as if the calls were made.
  struct Calls {
    bool flush_first = false;  // the state's buffers must go to the partitions before
    duckdb::idx_t first_count = 0;
    duckdb::idx_t second_count = 0;
  };
  Calls plan(const duckdb::hash_t* hashes, duckdb::idx_t from, duckdb::idx_t end, duckdb::SelectionVector& first,
             duckdb::SelectionVector& second);

  // Every buffer went to its partition (the state flushed).
  void flushed();

 private:
  struct Partition {
    duckdb::hash_t hash = 0;
    bool used = false;
    uint8_t buffered = 0;  // rows in DuckDB's buffer of the partition
    uint32_t rows = 0;     // of the call being planned
    uint32_t taken = 0;    // of those, by the first call
    uint32_t placed = 0;   // of those, placed in the first call so far
  };

  uint32_t find(duckdb::hash_t hash);
  void grow();
  // What DuckDB does with `rows` of `partition` in a call of several partitions.
  static void append(Partition& partition, uint32_t rows);

  std::vector<Partition> table_ = std::vector<Partition>(1024);
  size_t used_ = 0;
  std::vector<uint32_t> met_;      // partitions of the call being planned
  std::vector<uint32_t> row_of_;   // each row's partition
};

}  // namespace tarnel::sql
