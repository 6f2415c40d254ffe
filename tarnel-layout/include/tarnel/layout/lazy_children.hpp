#pragma once
// `LazyReaderChildren`: the child readers of a composite reader, each made on
// first request (decoding the child layout then) and kept. Concurrent first
// requests for one child make it once; a failure leaves the cell empty so a
// later request tries again.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tarnel/layout/layout.hpp"

namespace tarnel {

class LazyReaderChildren {
 public:
  LazyReaderChildren(LayoutChildrenRef children, std::vector<DType> dtypes, std::vector<std::string> names,
                     SegmentSourceRef segment_source, TarnelSession session, ReaderMap reader_map);

  size_t size() const { return count_; }
  TarnelResult<LayoutReaderRef> get(size_t index) const;
  // Whether child `index` (in range) has no children, without decoding it.
  bool is_leaf(size_t index) const { return children_->child_is_leaf(index); }

 private:
  // `reader` is written once, before `made` is set, and never again: a full
  // cell is read without the lock that every scan task would queue on.
  struct Cell {
    std::mutex mutex;
    std::atomic<bool> made{false};
    LayoutReaderRef reader;
  };
  LayoutChildrenRef children_;
  std::vector<DType> dtypes_;
  std::vector<std::string> names_;
  SegmentSourceRef segment_source_;
  TarnelSession session_;
  ReaderMap reader_map_;
  size_t count_;
  std::unique_ptr<Cell[]> cells_;
};

}  // namespace tarnel
