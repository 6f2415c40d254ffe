/*
 * Creates child readers on first request and keeps them, so later calls for an index return the
 * same reader. Each cell has its own mutex, so threads asking for different children do not block
 * each other.
 */
#include "tarnel/layout/lazy_children.hpp"

#include <fmt/format.h>

#include <tarnel/error/stop.hpp>

namespace tarnel {

LazyReaderChildren::LazyReaderChildren(LayoutChildrenRef children, std::vector<DType> dtypes,
                                       std::vector<std::string> names, SegmentSourceRef segment_source,
                                       TarnelSession session, ReaderMap reader_map)
    : children_(std::move(children)),
      dtypes_(std::move(dtypes)),
      names_(std::move(names)),
      segment_source_(std::move(segment_source)),
      session_(std::move(session)),
      reader_map_(std::move(reader_map)),
      count_(children_->nchildren()),
      cells_(std::make_unique<Cell[]>(count_)) {}

TarnelResult<LayoutReaderRef> LazyReaderChildren::get(size_t index) const {
  if (index >= count_) return TarnelError::other(fmt::format("Child index out of bounds: {} of {}", index, count_));
  Cell& cell = cells_[index];
  if (cell.made.load(std::memory_order_acquire)) return cell.reader;
  std::lock_guard lock(cell.mutex);
  // Another thread may have made the reader during the wait; relaxed is enough because the mutex
  // orders the accesses.
  if (cell.made.load(std::memory_order_relaxed)) return cell.reader;
  TN_ASSERT(index < dtypes_.size() && index < names_.size(), "a type and a name for every child");
  // A failure here leaves made false, so the next call tries again.
  TN_ASSIGN_OR_RETURN(LayoutRef layout, children_->child(index, dtypes_[index]));
  TN_ASSIGN_OR_RETURN(LayoutReaderRef reader,
                      layout->new_reader(ReaderArgs{names_[index], segment_source_, session_, reader_map_}));
  cell.reader = reader;
  // Stored after the reader, so a thread whose acquire load sees true also sees the reader.
  cell.made.store(true, std::memory_order_release);
  return reader;
}

}  // namespace tarnel
