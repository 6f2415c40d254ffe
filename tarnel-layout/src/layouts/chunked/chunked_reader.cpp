// The reader of a chunked layout: finds the chunks a row range touches with
// two binary searches over the chunk offsets, asks each touched chunk's reader
// about its part of the range, and joins the answers in chunk order. The
// chunks of a projection are read and decoded concurrently.

#include <fmt/format.h>

#include <tarnel/array/arrays/chunked/chunked.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/utils/trace.hpp>

#include "tarnel/layout/array_futures.hpp"
#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/lazy_children.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kTarget = "tarnel_layout::layouts::chunked::reader";

// The text a joined answer traces when it starts: made only for a receiver
// that wants it, and a joined answer is then always made, so it is told.
template <class... Args>
std::optional<std::string> join_event(fmt::format_string<Args...> format, Args&&... args) {
  if (!trace::enabled(kTarget, trace::Level::Trace)) return std::nullopt;
  return fmt::format(format, std::forward<Args>(args)...);
}

// One touched chunk: its rows of the range and where they sit in the caller's mask.
struct ChunkPart {
  size_t index;
  RowRange local;
  uint64_t caller_start;
};

// The first position whose offset is above `x`, less one when `x` is not an offset.
size_t locate(std::span<const uint64_t> offsets, uint64_t x, bool upper) {
  size_t base = 0;
  size_t size = offsets.size();
  while (size > 1) {
    const size_t half = size / 2;
    if (offsets[base + half] <= x) base += half;
    size -= half;
  }
  if (offsets[base] == x) return base;
  const size_t insertion = offsets[base] < x ? base + 1 : base;
  if (upper) return insertion;
  return insertion == 0 ? 0 : insertion - 1;
}

TarnelResult<std::vector<ChunkPart>> touched_chunks(std::span<const uint64_t> offsets, RowRange rows) {
  if (rows.end > offsets.back() || rows.start > rows.end) return TarnelError::other("Invalid row range");
  std::vector<ChunkPart> parts;
  const size_t first = locate(offsets, rows.start, false);
  const size_t stop = std::min(locate(offsets, rows.end, true), offsets.size() - 1);
  for (size_t i = first; i < stop; ++i) {
    const uint64_t cs = offsets[i];
    const uint64_t ce = offsets[i + 1];
    const uint64_t lo = std::max(rows.start, cs);
    const uint64_t hi = std::min(rows.end, ce);
    if (hi < lo || ce < cs) return TarnelError::other("Invalid row range");
    parts.push_back({i, {lo - cs, hi - cs}, lo - rows.start});
  }
  return parts;
}

// The same mask object: equal kinds and lengths, and for bits the same bits.
bool same_mask(const Mask& a, const Mask& b) {
  return a.kind() == b.kind() && a.len() == b.len() && a.values() == b.values();
}

asio::awaitable<TarnelResult<Mask>> join_masks(std::vector<MaskFuture> chunks, std::optional<std::string> event) {
  if (event) trace::message(kTarget, trace::Level::Trace, "{}", *event);
  for (const MaskFuture& chunk : chunks) chunk.start();
  std::vector<Mask> masks;
  masks.reserve(chunks.size());
  for (const MaskFuture& chunk : chunks) {
    TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await chunk.get());
    masks.push_back(std::move(mask));
  }
  if (masks.size() == 1) co_return std::move(masks.front());
  co_return Mask::concat(std::move(masks));
}

asio::awaitable<TarnelResult<ArrayRef>> join_arrays(TarnelSession session, std::vector<ArrayFuture> chunks) {
  TN_CO_ASSIGN_OR_RETURN(std::vector<ArrayRef> arrays,
                         co_await await_in_order(std::move(session), std::move(chunks)));
  if (arrays.empty()) co_return TarnelError::other("Empty chunks were checked earlier");
  if (arrays.size() == 1) co_return std::move(arrays.front());
  DType dtype = arrays.front().dtype();
  co_return ChunkedArray::try_new(std::move(arrays), std::move(dtype));
}

class ChunkedReader final : public LayoutReader {
 public:
  ChunkedReader(Ref<const ChunkedLayout> layout, ReaderArgs args)
      : layout_(std::move(layout)),
        name_(std::move(args.name)),
        session_(args.session),
        children_(layout_->children_container(), std::vector<DType>(layout_->nchildren(), layout_->dtype()),
                  std::vector<std::string>(layout_->nchildren(), "chunked-child"), std::move(args.segment_source),
                  args.session, std::move(args.reader_map)) {}

  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return layout_->dtype(); }
  uint64_t row_count() const override { return layout_->row_count(); }

  TarnelResult<void> collect_splits(std::span<const FieldMask> field_masks, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    TN_TRY(range.check_bounds(row_count()));
    if (range.start >= range.end) return ok();
    TN_ASSIGN_OR_RETURN(std::vector<ChunkPart> parts, touched_chunks(offsets(), {range.start, range.end}));
    splits.reserve(splits.size() + parts.size());
    for (const ChunkPart& part : parts) {
      uint64_t chunk_offset = 0;
      uint64_t chunk_end = 0;
      if (__builtin_add_overflow(range.row_offset, offsets()[part.index], &chunk_offset) ||
          __builtin_add_overflow(chunk_offset, part.local.end, &chunk_end))
        return TarnelError::other("Chunked layout split offset overflow");
      // A leaf chunk ends where it ends: its reader is made only once a
      // scan reads it.
      if (!children_.is_leaf(part.index)) {
        TN_ASSIGN_OR_RETURN(LayoutReaderRef chunk, children_.get(part.index));
        TN_ASSIGN_OR_RETURN(SplitRange chunk_range, SplitRange::make(chunk_offset, part.local.start, part.local.end));
        TN_TRY(chunk->collect_splits(field_masks, chunk_range, splits));
      }
      splits.push_back(chunk_end);
    }
    return ok();
  }

  TarnelResult<MaskFuture> evaluate_pruning(RowRange rows, const Expression& expression,
                                                  Mask mask) const override {
    if (rows.start >= rows.end) return MaskFuture::ready(std::move(mask));
    TN_ASSIGN_OR_RETURN(std::vector<ChunkPart> parts, touched_chunks(offsets(), rows));
    // The rows the mask keeps in each chunk, counted in one pass: a chunk
    // with none is not asked, one with all of them is asked without bits.
    std::vector<uint64_t> ends;
    ends.reserve(parts.size());
    for (const ChunkPart& part : parts) ends.push_back(part.caller_start + part.local.len());
    const std::vector<uint64_t> kept_before = mask.true_counts_before(ends);
    std::vector<std::optional<MaskFuture>> answers(parts.size());
    // Whether every chunk asked has answered at once with the very mask it
    // was asked with (a chunk that cannot prune): the answer is then the
    // caller's mask, with no bits to join.
    bool unchanged = true;
    uint64_t before = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const ChunkPart& part = parts[i];
      const uint64_t len = part.local.len();
      const uint64_t kept = kept_before[i] - before;
      before = kept_before[i];
      if (kept == 0) continue;
      TN_ASSIGN_OR_RETURN(LayoutReaderRef chunk, children_.get(part.index));
      Mask chunk_mask = kept == len ? Mask::new_true(len) : mask.slice(part.caller_start, part.caller_start + len);
      const Mask asked = chunk_mask;  // shares its bits
      auto future = chunk->evaluate_pruning(part.local, expression, std::move(chunk_mask));
      if (!future.ok())
        return std::move(future).take_error().with_context(
            fmt::format("While evaluating pruning filter on chunk {}", part.index));
      if (unchanged) {
        const std::optional<TarnelResult<Mask>> answer = future->poll();
        unchanged = answer && answer->ok() && same_mask(**answer, asked);
      }
      answers[i] = std::move(future).value();
    }
    std::optional<std::string> event =
        join_event("Chunked pruning evaluation {} (mask = {})", name_, mask.density());
    if (unchanged && !event) return MaskFuture::ready(std::move(mask));
    std::vector<MaskFuture> chunks;
    chunks.reserve(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      chunks.push_back(answers[i] ? std::move(*answers[i]) : MaskFuture::ready(Mask::new_false(parts[i].local.len())));
    }
    return joined(mask.len(), std::move(chunks), std::move(event));
  }

  TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 MaskFuture mask) const override {
    if (rows.start >= rows.end) return mask;
    TN_ASSIGN_OR_RETURN(std::vector<ChunkPart> parts, touched_chunks(offsets(), rows));
    std::vector<MaskFuture> chunks;
    chunks.reserve(parts.size());
    for (const ChunkPart& part : parts) {
      TN_ASSIGN_OR_RETURN(LayoutReaderRef chunk, children_.get(part.index));
      auto future = chunk->evaluate_filter(part.local, expression,
                                           mask.slice(part.caller_start, part.caller_start + part.local.len()));
      if (!future.ok())
        return std::move(future).take_error().with_context(fmt::format("While evaluating filter on chunk {}", part.index));
      chunks.push_back(std::move(future).value());
    }
    return joined(mask.len(), std::move(chunks), join_event("Chunked mask evaluation {}", name_));
  }

  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                MaskFuture mask) const override {
    if (rows.start >= rows.end) {
      TN_ASSIGN_OR_RETURN(DType result_dtype, expression.return_dtype(dtype()));
      TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(result_dtype));
      return ready_array(std::move(empty).into_array());
    }
    TN_ASSIGN_OR_RETURN(std::vector<ChunkPart> parts, touched_chunks(offsets(), rows));
    std::vector<ArrayFuture> chunks;
    chunks.reserve(parts.size());
    for (const ChunkPart& part : parts) {
      TN_ASSIGN_OR_RETURN(LayoutReaderRef chunk, children_.get(part.index));
      auto future = chunk->evaluate_projection(part.local, expression,
                                               mask.slice(part.caller_start, part.caller_start + part.local.len()));
      if (!future.ok())
        return std::move(future).take_error().with_context(
            fmt::format("While evaluating projection on chunk {}", part.index));
      chunks.push_back(std::move(future).value());
    }
    return join_arrays(session_, std::move(chunks));
  }

 private:
  std::span<const uint64_t> offsets() const { return layout_->chunk_offsets(); }

  MaskFuture joined(uint64_t len, std::vector<MaskFuture> chunks, std::optional<std::string> event) const {
    if (chunks.size() == 1 && chunks.front().len() == len && !event) return std::move(chunks.front());
    return MaskFuture::lazy(session_, len, join_masks(std::move(chunks), std::move(event)));
  }

  static ArrayFuture ready_array(ArrayRef array) { co_return array; }

  Ref<const ChunkedLayout> layout_;
  std::string name_;
  TarnelSession session_;
  LazyReaderChildren children_;
};

}  // namespace

TarnelResult<LayoutReaderRef> ChunkedLayout::new_reader(ReaderArgs args) const {
  return LayoutReaderRef::adopt(new ChunkedReader(Ref<const ChunkedLayout>::share(this), std::move(args)));
}

}  // namespace tarnel
