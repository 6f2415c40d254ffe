/*
 * Checks split ranges: make refuses an end before the start but accepts an empty range, and
 * check_bounds allows an end equal to the row count.
 */
#include "tarnel/layout/layout_reader.hpp"

namespace tarnel {

TarnelResult<SplitRange> SplitRange::make(uint64_t row_offset, uint64_t start, uint64_t end) {
  if (end < start) return TarnelError::other(fmt::format("Invalid split range {}..{}", start, end));
  return SplitRange{start, end, row_offset};
}

TarnelResult<void> SplitRange::check_bounds(uint64_t row_count) const {
  if (end > row_count)
    return TarnelError::other(fmt::format("Split range {} is out of bounds for row count {}", to_string(), row_count));
  return ok();
}

}  // namespace tarnel
