/*
 * Counts claims per row range under one mutex and holds decoded rows only for ranges still
 * claimed.
 */
#include "shared_rows.hpp"

#include <algorithm>

namespace tarnel {

void SharedRows::claim(RowRange rows) {
  const std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.rows == rows) {
      ++entry.claims;
      return;
    }
  }
  entries_.push_back(Entry{rows, 1, std::nullopt});
}

void SharedRows::release(RowRange rows) {
  std::optional<ArrayRef> dropped;  // released outside the lock
  const std::lock_guard lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.rows == rows; });
  // With two claims, the first release only lowers the count; the second removes the entry and its
  // array.
  if (it == entries_.end() || --it->claims > 0) return;
  dropped = std::move(it->array);
  *it = std::move(entries_.back());
  entries_.pop_back();
}

void SharedRows::offer(RowRange rows, const ArrayRef& array, uint64_t own_claims) {
  const std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    // A projection offering with `own_claims` 1 against a single claim keeps nothing, as that
    // claim is its own.
    if (entry.rows == rows && entry.claims > own_claims && !entry.array) entry.array = array;
  }
}

std::optional<ArrayRef> SharedRows::find(RowRange rows) const {
  const std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.rows == rows) return entry.array;
  }
  return std::nullopt;
}

RowsClaim::RowsClaim(std::shared_ptr<SharedRows> shared, RowRange rows) : shared_(std::move(shared)), rows_(rows) {
  shared_->claim(rows_);
}

RowsClaim::~RowsClaim() {
  // A moved-from claim holds a null pointer, so each claim is released once.
  if (shared_) shared_->release(rows_);
}

}  // namespace tarnel
