/*
 * Describes which rows a scan wants, as everything, a list, a bitmap or ranges, and answers for a
 * given row range with a mask, a count or outer bounds. The row data sits behind shared pointers
 * to const, and the kind decides which pointer is set and whether its rows are taken or left out.
 * Masks are relative to the start of the range asked for, which is returned beside them. Lists and
 * ranges are searched by bisection, so they must be in ascending order.
 */
#include "tarnel/scan/selection.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tarnel/error/error.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask_indices.hpp>

namespace tarnel {
namespace {

// A listed row below the range: only an index list out of order gets here,
// whose binary searches pick an arbitrary stretch.
uint64_t position_in(uint64_t row, uint64_t start, uint64_t end) {
  // Without this test the unsigned subtraction would wrap to a huge position. Only the lower bound
  // is tested; `end` serves the message.
  if (row < start) [[unlikely]]
    tarnel_panic(TarnelError::other(fmt::format("index underflow, range: {}..{}, idx: {}", start, end, row)));
  return row - start;
}

}  // namespace

Selection Selection::include_indices(std::vector<uint64_t> rows) {
  Selection s(Kind::IncludeIndices);
  s.indices_ = std::make_shared<const std::vector<uint64_t>>(std::move(rows));
  return s;
}

// Stores the list just as an inclusion does and then flips the kind, so the kind alone tells the
// two apart.
Selection Selection::exclude_indices(std::vector<uint64_t> rows) {
  Selection s = include_indices(std::move(rows));
  s.kind_ = Kind::ExcludeIndices;
  return s;
}

Selection Selection::include_bitmap(RowBitmap rows) {
  Selection s(Kind::IncludeBitmap);
  s.bitmap_ = std::make_shared<const RowBitmap>(std::move(rows));
  return s;
}

Selection Selection::exclude_bitmap(RowBitmap rows) {
  Selection s = include_bitmap(std::move(rows));
  s.kind_ = Kind::ExcludeBitmap;
  return s;
}

Selection Selection::include_ranges(std::vector<RowRange> ranges) {
  Selection s(Kind::IncludeRanges);
  s.ranges_ = std::make_shared<const std::vector<RowRange>>(std::move(ranges));
  return s;
}

// Gives the list for exclusions as well, so a caller must look at the kind to know what the rows
// mean. The span borrows from the shared vector and must not outlive it.
std::span<const uint64_t> Selection::indices() const {
  if (!indices_) return {};
  return *indices_;
}

Mask Selection::included_indices(uint64_t start, uint64_t end) const {
  const std::vector<uint64_t>& rows = *indices_;
  const uint64_t len = end - start;
  // The ends of an ascending list show at once whether it misses the range; testing for empty
  // first keeps front() and back() valid.
  if (rows.empty() || rows.front() >= end || rows.back() < start) return Mask::new_false(len);
  const auto lo = std::lower_bound(rows.begin(), rows.end(), start);
  const auto hi = std::lower_bound(lo, rows.end(), end);
  if (lo == hi) return Mask::new_false(len);
  const auto count = static_cast<uint64_t>(hi - lo);
  // At most one row in 64 counts as sparse: a range of 6400 rows takes this path with up to 100
  // listed rows. Below 64 rows the limit is 0, and since at least one row is listed here, the
  // position list is used.
  if (count <= len / 64) {
    // As runs: slicing a mask of few runs, as readers do per chunk, then
    // neither counts nor lists its bits. The stretch is checked as the
    // list of positions would be, in the same order.
    for (auto it = lo; it != hi; ++it) position_in(*it, start, end);
    check_mask_indices(std::span<const uint64_t>(lo, hi));
    std::vector<MaskSlice> runs;
    for (auto it = lo; it != hi; ++it) {
      const uint64_t at = *it - start;
      // A row that touches the last run extends it. Rows 10, 11, 12 and 20 with start 10 become
      // the runs 0..3 and 10..11.
      if (!runs.empty() && runs.back().second == at) {
        ++runs.back().second;
      } else {
        runs.emplace_back(at, at + 1);
      }
    }
    return Mask::from_slices(len, std::move(runs));
  }
  std::vector<uint64_t> positions;
  positions.reserve(static_cast<size_t>(count));
  for (auto it = lo; it != hi; ++it) positions.push_back(position_in(*it, start, end));
  return Mask::from_indices(len, std::move(positions));
}

// The cheap count comes first: a range the bitmap misses builds nothing.
Mask Selection::included_bitmap(uint64_t start, uint64_t end) const {
  if (bitmap_->count_in(start, end) == 0) return Mask::new_false(end - start);
  return Mask::from_indices(end - start, bitmap_->positions_in(start, end));
}

Mask Selection::excluded_bitmap(uint64_t start, uint64_t end) const {
  const uint64_t len = end - start;
  const uint64_t excluded = bitmap_->count_in(start, end);
  if (excluded == 0) return Mask::new_true(len);
  // Both extremes are settled by the count alone, so positions are listed only for a mix of kept
  // and excluded rows.
  if (excluded == len) return Mask::new_false(len);
  return ~Mask::from_indices(len, bitmap_->positions_in(start, end));
}

Mask Selection::included_ranges(uint64_t start, uint64_t end) const {
  const std::vector<RowRange>& ranges = *ranges_;
  const uint64_t len = end - start;
  // The first range that ends after `start`.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), start,
                             [](uint64_t row, const RowRange& range) { return row < range.end; });
  std::vector<MaskSlice> slices;
  // Clips each range to the request and shifts it to start at 0. For 25..45 over the ranges 0..10,
  // 20..30 and 40..50, the search skips the first, and the slices are 0..5 and 15..20.
  for (; it != ranges.end() && it->start < end; ++it) {
    const uint64_t from = std::max(it->start, start);
    const uint64_t to = std::min(it->end, end);
    if (from < to) slices.emplace_back(from - start, to - start);
  }
  if (slices.empty()) return Mask::new_false(len);
  return Mask::from_slices(len, std::move(slices));
}

RangeMask Selection::mask_for_range(uint64_t start, uint64_t end) const {
  // An empty or reversed range gives a mask of no rows at offset 0, not at `start`. The helpers
  // rely on this, as they compute `end - start` unsigned.
  if (end <= start) return {Mask::new_false(0), 0};
  switch (kind_) {
    case Kind::All: return {Mask::new_true(end - start), start};
    case Kind::IncludeIndices: return {included_indices(start, end), start};
    case Kind::ExcludeIndices: return {~included_indices(start, end), start};
    case Kind::IncludeBitmap: return {included_bitmap(start, end), start};
    case Kind::ExcludeBitmap: return {excluded_bitmap(start, end), start};
    case Kind::IncludeRanges: return {included_ranges(start, end), start};
  }
  tarnel_stop("unknown selection kind");
}

// Counts what mask_for_range would select without building a mask.
uint64_t Selection::count_in(uint64_t start, uint64_t end) const {
  if (end <= start) return 0;
  const uint64_t len = end - start;
  switch (kind_) {
    case Kind::All: return len;
    case Kind::IncludeIndices:
    case Kind::ExcludeIndices: {
      const std::vector<uint64_t>& rows = *indices_;
      const auto lo = std::lower_bound(rows.begin(), rows.end(), start);
      // The distance between two binary searches is the number of listed rows. The list 3, 5, 9
      // over 4..9 gives 1, since `end` is exclusive, and 4 when the list is an exclusion.
      const auto n = static_cast<uint64_t>(std::lower_bound(lo, rows.end(), end) - lo);
      return kind_ == Kind::IncludeIndices ? n : len - n;
    }
    case Kind::IncludeBitmap: return bitmap_->count_in(start, end);
    case Kind::ExcludeBitmap: return len - bitmap_->count_in(start, end);
    case Kind::IncludeRanges: {
      const std::vector<RowRange>& ranges = *ranges_;
      auto it = std::upper_bound(ranges.begin(), ranges.end(), start,
                                 [](uint64_t row, const RowRange& range) { return row < range.end; });
      uint64_t n = 0;
      // The search and the loop condition leave only ranges that reach into the request, so for
      // well-formed ranges the difference cannot go below zero. Overlapping ranges would be
      // counted twice.
      for (; it != ranges.end() && it->start < end; ++it) n += std::min(it->end, end) - std::max(it->start, start);
      return n;
    }
  }
  tarnel_stop("unknown selection kind");
}

// Outer limits only, with gaps inside left unmentioned: the list 3, 5, 9 gives 3..10. Selecting
// everything or excluding rows sets no such limits and gives nullopt.
std::optional<RowRange> Selection::row_bounds() const {
  switch (kind_) {
    case Kind::IncludeIndices:
      if (indices_->empty()) return std::nullopt;
      return RowRange{indices_->front(), indices_->back() + 1};
    case Kind::IncludeBitmap: return bitmap_->bounds().value_or(RowRange{0, 0});
    case Kind::IncludeRanges:
      if (ranges_->empty()) return RowRange{0, 0};
      return RowRange{ranges_->front().start, ranges_->back().end};
    default: return std::nullopt;
  }
}

}  // namespace tarnel
