/*
 * Handles rows of varying length, where row r spans offsets[r]..offsets[r + 1]. offset_rows lists
 * the offsets to fetch, row_spans checks the fetched ones and pairs them up, span_ranges merges
 * the pairs into ranges to fetch, gather_spans joins those bytes, and rebased_offsets makes the
 * offsets that match the joined bytes. gather_spans works out the ranges again from the same
 * spans, so its handles must be in span_ranges order. Rows must be strictly increasing throughout.
 */
#include "tarnel/array/serde/row_fetch_offsets.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel::row_fetch {

namespace {

template <class O>
constexpr bool negative(O value) {
  if constexpr (std::is_signed_v<O>) {
    return value < O{0};
  } else {
    return false;
  }
}

}  // namespace

// Each row needs its own offset and the next one, and neighbouring rows share one. Rows 2, 3, 7
// give 2, 3, 4, 7, 8: row 3 adds only 4, because 3 is already the last entry.
std::vector<uint64_t> offset_rows(std::span<const uint64_t> rows) {
  std::vector<uint64_t> out;
  out.reserve(2 * rows.size());
  for (const uint64_t row : rows) {
    if (out.empty() || out.back() < row) out.push_back(row);
    out.push_back(row + 1);
  }
  return out;
}

uint64_t RowSpans::total() const {
  uint64_t sum = 0;
  for (size_t i = 0; i < starts.size(); ++i) sum += ends[i] - starts[i];
  return sum;
}

TarnelResult<RowSpans> row_spans(const ArrayRef& offsets, std::span<const uint64_t> rows, uint64_t limit,
                                 std::string_view what, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(PrimitiveArray plain, to_primitive(offsets, ctx));
  if (!plain.array().dtype().is_int()) {
    return TarnelError::invalid_argument(fmt::format("Offsets of {} are {}", what, plain.array().dtype()));
  }
  // Rebuilds the list that the offsets were fetched by, so that values[k] is the offset numbered
  // bounds[k]. The length check below is what makes indexing `values` by a position in `bounds`
  // valid.
  const std::vector<uint64_t> bounds = offset_rows(rows);
  if (plain.array().len() != bounds.size()) {
    return TarnelError::other(fmt::format("Fetched {} offsets of {}, expected {}", plain.array().len(), what,
                                          bounds.size()));
  }
  RowSpans spans;
  spans.ptype = plain.ptype();
  spans.starts.reserve(rows.size());
  spans.ends.reserve(rows.size());
  TN_TRY(match_each_integer_ptype(plain.ptype(), [&]<class O>() -> TarnelResult<void> {
    const std::span<const O> values = plain.as_slice<O>();
    size_t at = 0;  // of the row in `bounds`; the next entry is the row after it
    // The search below has no end test. It relies on offset_rows having put every row into
    // `bounds` in this same order, with row + 1 right after it, so `at` only moves forward and at
    // + 1 exists.
    for (const uint64_t row : rows) {
      while (bounds[at] != row) ++at;
      const O start = values[at];
      const O end = values[at + 1];
      const uint64_t previous_end = spans.ends.empty() ? 0 : spans.ends.back();
      // The order of the tests matters: once start is not negative and end is not below it, both
      // can be cast to unsigned. With limit 10, a span 4..8 after 2..5 is refused because it
      // starts before 5, while the empty span 5..5 passes.
      if (negative(start) || end < start || static_cast<uint64_t>(end) > limit ||
          static_cast<uint64_t>(start) < previous_end) {
        return TarnelError::invalid_argument(
            fmt::format("Row {} spans {}..{} of {}, outside the {} after the rows before it", row, start, end,
                        what, limit));
      }
      spans.starts.push_back(static_cast<uint64_t>(start));
      spans.ends.push_back(static_cast<uint64_t>(end));
    }
    return ok();
  }));
  return spans;
}

// Spans 2..5, 5..9, 9..9 and 12..14 give two ranges, offset 2 with length 7 and offset 12 with
// length 2. An empty span never makes a range of its own.
std::vector<BufferRange> span_ranges(const RowSpans& spans, size_t buffer) {
  std::vector<BufferRange> ranges;
  for (size_t i = 0; i < spans.starts.size(); ++i) {
    const uint64_t start = spans.starts[i];
    const uint64_t end = spans.ends[i];
    if (!ranges.empty() && ranges.back().offset + ranges.back().length == start) {
      ranges.back().length += end - start;
    } else if (end > start) {
      ranges.push_back({buffer, start, end - start});
    }
  }
  return ranges;
}

TarnelResult<BufferHandle> gather_spans(const RowSpans& spans, std::span<const BufferHandle> fetched) {
  // The same merge as for the fetch, so fetched[k] holds the bytes of ranges[k]. The buffer number
  // 0 is not used here.
  const std::vector<BufferRange> ranges = span_ranges(spans, 0);
  if (fetched.size() != ranges.size()) return TarnelError::other("The bytes of some rows were not fetched");
  HostAllocation out = HostAllocation::allocate(spans.total(), Alignment(1));
  size_t piece = 0;
  uint64_t at = 0;
  for (size_t i = 0; i < spans.starts.size(); ++i) {
    const uint64_t n = spans.ends[i] - spans.starts[i];
    // An empty row may lie in no range at all, so it must not take part in the search below.
    if (n > 0) {
      // The range holding this row's bytes: rows are in order, so it is the
      // current one or a later one.
      while (piece < ranges.size() && ranges[piece].offset + ranges[piece].length < spans.ends[i]) ++piece;
      if (piece == ranges.size() || fetched[piece].len() != ranges[piece].length) {
        return TarnelError::other("The bytes of a row were not fetched");
      }
      TN_ASSIGN_OR_RETURN(ByteBuffer bytes, fetched[piece].try_to_host());
      // The source position is relative to the merged range: a row spanning 5..9 in a range that
      // starts at 2 is copied from byte 3 of the piece.
      std::memcpy(out.as_mut_bytes().data() + at, bytes.data() + (spans.starts[i] - ranges[piece].offset), n);
    }
    at += n;
  }
  return BufferHandle(std::move(out).freeze());
}

// The union of the half-open spans as sorted positions without repeats. The spans may overlap and
// come in any order: 4..8 and 2..5 give 2, 3, 4, 5, 6, 7. `ends` must be at least as long as
// `starts`.
TarnelResult<std::vector<uint64_t>> covered_positions(std::span<const uint64_t> starts,
                                                      std::span<const uint64_t> ends) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] < ends[i]) spans.emplace_back(starts[i], ends[i]);
  }
  std::sort(spans.begin(), spans.end());
  // A first pass counts the positions, so that a result too large to hold fails in reserved_rows
  // before any position is written.
  uint64_t count = 0;
  uint64_t reached = 0;  // the end of the spans so far
  for (const auto& [start, end] : spans) {
    if (end > reached) count += end - std::max(start, reached);
    reached = std::max(reached, end);
  }
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> out, reserved_rows(count));
  reached = 0;
  for (const auto& [start, end] : spans) {
    // Starting at `reached` skips what earlier spans covered; a span lying wholly inside them adds
    // nothing.
    for (uint64_t at = std::max(start, reached); at < end; ++at) out.push_back(at);
    reached = std::max(reached, end);
  }
  return out;
}

// Spans 2..5 and 12..14 give the offsets 0, 3, 5; no spans give the single offset 0. Spans from
// row_spans do not overlap, so the last offset is at most the last stored end and fits the stored
// type.
ArrayRef rebased_offsets(const RowSpans& spans) {
  std::vector<uint64_t> offsets;
  offsets.reserve(spans.starts.size() + 1);
  offsets.push_back(0);
  for (size_t i = 0; i < spans.starts.size(); ++i) offsets.push_back(offsets.back() + spans.ends[i] - spans.starts[i]);
  return integers(spans.ptype, offsets);
}

}  // namespace tarnel::row_fetch
