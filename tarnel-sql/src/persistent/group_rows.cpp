#include "persistent/group_rows.hpp"

namespace tarnel::sql {
namespace {

// More than the rows a COPY's bounds keep in flight at once are freed.
constexpr size_t kMostKept = 64;

}  // namespace

GroupRowsRef GroupRowsPool::take(size_t group, duckdb::DataChunk& like) {
  GroupRowsRef rows;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      rows = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!rows) {
    rows = std::make_unique<GroupRows>();
    rows->rows.Initialize(duckdb::Allocator::DefaultAllocator(), like.GetTypes(), STANDARD_VECTOR_SIZE);
    rows->hashes.reserve(STANDARD_VECTOR_SIZE);
  }
  rows->group = group;
  return rows;
}

void GroupRowsPool::give_back(GroupRowsRef rows) {
  rows->rows.Reset();
  rows->hashes.clear();
  rows->bytes = 0;
  std::lock_guard lock(mutex_);
  if (free_.size() < kMostKept) free_.push_back(std::move(rows));
}

}  // namespace tarnel::sql
