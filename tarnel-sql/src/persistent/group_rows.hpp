#pragma once
// Rows of a COPY … PARTITION_BY on their way, in the query's order, to the
// group of partitions that takes them (partitioned_copy.cpp), each with the
// hash of its partition key (key_hashes.hpp): the reading thread that picked
// the group by it hashed them once for both.

#include <duckdb.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnel::sql {

struct GroupRows {
  size_t group = 0;
  duckdb::DataChunk rows;
  std::vector<duckdb::hash_t> hashes;  // of each row's partition key
  uint64_t bytes = 0;                  // what `rows` holds, strings and all
};

using GroupRowsRef = std::unique_ptr<GroupRows>;

// Group rows whose turn is over, kept for the next ones: the reading threads
// copy rows into vectors allocated once, from DuckDB's allocator, which
// takes again what DuckDB's partition buffers free. Fresh vectors of the C
// library's heap for every chunk, freed by the sinking thread, peaked 50-100
// MB higher on 3M rows (of 400-500 MB).
class GroupRowsPool {
 public:
  // Empty rows of `like`'s columns for `group`, of a vector's capacity.
  GroupRowsRef take(size_t group, duckdb::DataChunk& like);
  void give_back(GroupRowsRef rows);

 private:
  std::mutex mutex_;
  std::vector<GroupRowsRef> free_;
};

}  // namespace tarnel::sql
