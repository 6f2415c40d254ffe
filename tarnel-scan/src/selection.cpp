#include "tarnel/scan/selection.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tarnel/error/stop.hpp>

namespace tarnel {
namespace {

uint64_t position_in(uint64_t row, uint64_t start, uint64_t end) {
  if (row < start) [[unlikely]]
    tarnel_stop(fmt::format("index underflow, range: {}..{}, idx: {}", start, end, row));
  return row - start;
}

}  // namespace

Selection Selection::include_indices(std::vector<uint64_t> rows) {
  return Selection(Kind::IncludeIndices, std::make_shared<const std::vector<uint64_t>>(std::move(rows)), nullptr);
}

Selection Selection::exclude_indices(std::vector<uint64_t> rows) {
  return Selection(Kind::ExcludeIndices, std::make_shared<const std::vector<uint64_t>>(std::move(rows)), nullptr);
}

Selection Selection::include_ranges(std::vector<RowRange> ranges) {
  return Selection(Kind::IncludeRanges, nullptr, std::make_shared<const std::vector<RowRange>>(std::move(ranges)));
}

Mask Selection::included_indices(uint64_t start, uint64_t end) const {
  const std::vector<uint64_t>& rows = *indices_;
  const uint64_t len = end - start;
  if (rows.empty() || rows.front() >= end || rows.back() < start) return Mask::new_false(len);
  const auto lo = std::lower_bound(rows.begin(), rows.end(), start);
  const auto hi = std::lower_bound(lo, rows.end(), end);
  if (lo == hi) return Mask::new_false(len);
  std::vector<uint64_t> positions;
  positions.reserve(static_cast<size_t>(hi - lo));
  for (auto it = lo; it != hi; ++it) positions.push_back(position_in(*it, start, end));
  return Mask::from_indices(len, std::move(positions));
}

Mask Selection::included_ranges(uint64_t start, uint64_t end) const {
  const std::vector<RowRange>& ranges = *ranges_;
  const uint64_t len = end - start;
  // The first range that ends after `start`.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), start,
                             [](uint64_t row, const RowRange& range) { return row < range.end; });
  std::vector<MaskSlice> slices;
  for (; it != ranges.end() && it->start < end; ++it) {
    const uint64_t from = std::max(it->start, start);
    const uint64_t to = std::min(it->end, end);
    if (from < to) slices.emplace_back(from - start, to - start);
  }
  if (slices.empty()) return Mask::new_false(len);
  return Mask::from_slices(len, std::move(slices));
}

RangeMask Selection::mask_for_range(uint64_t start, uint64_t end) const {
  if (end <= start) return {Mask::new_false(0), 0};
  switch (kind_) {
    case Kind::All: return {Mask::new_true(end - start), start};
    case Kind::IncludeIndices: return {included_indices(start, end), start};
    case Kind::ExcludeIndices: return {~included_indices(start, end), start};
    case Kind::IncludeRanges: return {included_ranges(start, end), start};
  }
  tarnel_stop("unknown selection kind");
}

std::optional<RowRange> Selection::row_bounds() const {
  switch (kind_) {
    case Kind::IncludeIndices:
      if (indices_->empty()) return std::nullopt;
      return RowRange{indices_->front(), indices_->back() + 1};
    case Kind::IncludeRanges:
      if (ranges_->empty()) return RowRange{0, 0};
      return RowRange{ranges_->front().start, ranges_->back().end};
    default: return std::nullopt;
  }
}

}  // namespace tarnel
