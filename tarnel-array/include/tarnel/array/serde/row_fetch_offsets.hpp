#pragma once
// Rows that are spans of something else: row i of a list is the elements
// [offsets[i], offsets[i + 1]), row i of FSST strings the code bytes between
// the same. A hook fetches the offsets at each wanted row and the row after
// it, reads the rows' spans from them, fetches what the spans cover and, for
// its cut, lays the spans end to end from 0.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"
#include "tarnel/buffer/buffer_handle.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel::row_fetch {

// Each row and the row after it, sorted and distinct: the rows of the
// offsets to fetch for `rows`.
std::vector<uint64_t> offset_rows(std::span<const uint64_t> rows);

// Where each wanted row's span starts and ends.
struct RowSpans {
  PType ptype = PType::U8;  // of the offsets
  std::vector<uint64_t> starts;
  std::vector<uint64_t> ends;

  uint64_t total() const;
};

// The spans of `rows` from their offsets, fetched at `offset_rows(rows)`. A
// span that ends before it starts, past `limit`, or before the span of the
// row before it ends is an error naming `what` the offsets index: spans in
// the rows' order never overlap.
TarnelResult<RowSpans> row_spans(const ArrayRef& offsets, std::span<const uint64_t> rows, uint64_t limit,
                                 std::string_view what, const TarnelSession& session);

// The ranges of buffer `buffer` holding the spans' bytes, the spans of
// consecutive rows in one range.
std::vector<BufferRange> span_ranges(const RowSpans& spans, size_t buffer);

// The spans' bytes laid end to end, from `fetched`, the bytes of
// `span_ranges(spans, ...)` in their order.
TarnelResult<BufferHandle> gather_spans(const RowSpans& spans, std::span<const BufferHandle> fetched);

// Every position some span [starts[i], ends[i]) covers (spans in any order,
// overlapping or not), sorted and distinct: the rows of the child the spans
// index. More than memory holds is an error.
TarnelResult<std::vector<uint64_t>> covered_positions(std::span<const uint64_t> starts,
                                                      std::span<const uint64_t> ends);

// Offsets of the spans laid end to end from 0, in the offsets' own type: they
// are no larger than the ones they replace.
ArrayRef rebased_offsets(const RowSpans& spans);

}  // namespace tarnel::row_fetch
