#include "persistent/partition_buffers.hpp"

#include <bit>
#include <utility>

namespace tarnel::sql {
namespace {

// DuckDB's half buffer of a partition: a call's rows of it from this many on
// go to the partition at once.
constexpr uint32_t kHalfBuffer = 64;

}  // namespace

uint32_t PartitionBuffers::find(duckdb::hash_t hash) {
  // The groups of a COPY are picked by the hash's low bits: its high ones
  // place it here.
  const size_t mask = table_.size() - 1;
  size_t at = (hash * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(table_.size()));
  while (table_[at].used && table_[at].hash != hash) at = (at + 1) & mask;
  if (!table_[at].used) {
    table_[at].used = true;
    table_[at].hash = hash;
    ++used_;
  }
  return static_cast<uint32_t>(at);
}

void PartitionBuffers::grow() {
  std::vector<Partition> old = std::exchange(table_, std::vector<Partition>(table_.size() * 2));
  used_ = 0;
  for (const Partition& partition : old) {
    if (partition.used) table_[find(partition.hash)].buffered = partition.buffered;
  }
}

void PartitionBuffers::append(Partition& partition, uint32_t rows) {
  if (rows >= kHalfBuffer) return;
  partition.buffered = static_cast<uint8_t>(partition.buffered + rows >= kHalfBuffer ? 0 : partition.buffered + rows);
}

void PartitionBuffers::flushed() {
  for (Partition& partition : table_) partition.buffered = 0;
}

PartitionBuffers::Calls PartitionBuffers::plan(const duckdb::hash_t* hashes, duckdb::idx_t from, duckdb::idx_t end,
                                               duckdb::SelectionVector& first, duckdb::SelectionVector& second) {
  const duckdb::idx_t count = end - from;
  // Every row's partition found before the table can grow under it.
  while ((used_ + count) * 2 > table_.size()) grow();
  met_.clear();
  row_of_.resize(count);
  for (duckdb::idx_t row = 0; row < count; ++row) {
    const duckdb::hash_t hash = hashes[from + row];
    const uint32_t at = row > 0 && hashes[from + row - 1] == hash ? row_of_[row - 1] : find(hash);
    row_of_[row] = at;
    if (table_[at].rows++ == 0) met_.push_back(at);
  }

  Calls calls;
  calls.first_count = count;
  if (met_.size() == 1) {
    // DuckDB appends a lone partition's rows at once, past its buffer: the
    // caller's flush first empties every buffer (flushed()).
    Partition& alone = table_[met_[0]];
    calls.flush_first = alone.buffered > 0;
    alone.rows = 0;
    return calls;
  }

  bool split = false;
  for (uint32_t at : met_) {
    Partition& partition = table_[at];
    const bool whole = partition.buffered == 0 || partition.rows < kHalfBuffer;
    partition.taken = whole ? partition.rows : kHalfBuffer - partition.buffered;
    split = split || !whole;
  }
  if (!split) {
    for (uint32_t at : met_) {
      append(table_[at], table_[at].rows);
      table_[at].rows = 0;
    }
    return calls;
  }

  calls.first_count = 0;
  for (duckdb::idx_t row = 0; row < count; ++row) {
    Partition& partition = table_[row_of_[row]];
    if (partition.placed < partition.taken) {
      ++partition.placed;
      first.set_index(calls.first_count++, from + row);
    } else {
      second.set_index(calls.second_count++, from + row);
    }
  }
  // The first call holds every partition met, the second those left over,
  // whose buffers the first emptied.
  size_t in_second = 0;
  for (uint32_t at : met_) {
    Partition& partition = table_[at];
    append(partition, partition.taken);
    partition.rows -= partition.taken;
    partition.placed = 0;
    if (partition.rows > 0) ++in_second;
  }
  for (uint32_t at : met_) {
    Partition& partition = table_[at];
    if (in_second > 1) append(partition, partition.rows);
    partition.rows = 0;
  }
  return calls;
}

}  // namespace tarnel::sql
