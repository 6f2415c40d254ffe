#pragma once
// A hash of each row's partition key that tells apart the keys DuckDB's
// partitioning tells apart. DuckDB's own hash of a key combines its columns'
// hashes, but it xors the halves' hashes of a 128-bit integer (HUGEINT,
// UHUGEINT, UUID, a DECIMAL of more than 18 digits) and the parts' of an
// INTERVAL, in no order: (1 << 64) + 2 and (2 << 64) + 1, every value of two
// equal halves, or 1 month 2 days and 2 months 1 day, share one hash. Such
// columns are hashed part by part, in order, first; keys DuckDB takes as
// equal (0.0 and -0.0, NaNs, 1 month and 30 days) still share a hash.

#include <duckdb.hpp>

namespace tarnel::sql {

class KeyHashes {
 public:
  KeyHashes(duckdb::DataChunk& rows, const duckdb::vector<duckdb::idx_t>& key_columns);
  duckdb::hash_t operator()(duckdb::idx_t row) const { return data_[format_.sel->get_index(row)]; }

 private:
  duckdb::Vector hashes_;
  duckdb::UnifiedVectorFormat format_;
  const duckdb::hash_t* data_ = nullptr;
};

// Whether rows of a key column of `type` are told apart by KeyHashes as
// DuckDB tells them apart: not where a nested value (a struct, list, array,
// map or union) holds a 128-bit integer or an interval.
bool key_hashes_tell_apart(const duckdb::LogicalType& type);

}  // namespace tarnel::sql
