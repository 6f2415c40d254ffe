#pragma once
// Rows of a COPY … PARTITION_BY on their way, in the query's order, to the
// group of partitions that takes them (partitioned_copy.cpp), each with
// DuckDB's hash of its partition key: the reading thread that picked the
// group by it hashed them once for both.

#include <duckdb.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnel::sql {

struct GroupRows {
  size_t group = 0;
  duckdb::DataChunk rows;
  std::vector<duckdb::hash_t> hashes;  // of each row's partition key
  uint64_t bytes = 0;                  // what `rows` holds, strings and all
};

using GroupRowsRef = std::unique_ptr<GroupRows>;

}  // namespace tarnel::sql
