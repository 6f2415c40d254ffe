// The reader of a chunked layout: finds the chunks a row range touches with
// two binary searches over the chunk offsets, asks each touched chunk's reader
// about its part of the range, and joins the answers in chunk order. The
// chunks of a projection are read and decoded concurrently.

#include <fmt/format.h>

#include <tarnel/array/arrays/chunked/chunked.hpp>
#include <tarnel/array/canonical/canonical.hpp>

#include "tarnel/layout/array_futures.hpp"
#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/lazy_children.hpp"

namespace tarnel {
namespace {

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

asio::awaitable<TarnelResult<Mask>> join_masks(std::vector<SharedMaskFuture> chunks) {
  for (const SharedMaskFuture& chunk : chunks) chunk.start();
  std::vector<Mask> masks;
  masks.reserve(chunks.size());
  for (const SharedMaskFuture& chunk : chunks) {
    TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await chunk.get());
    masks.push_back(std::move(mask));
  }
  if (masks.size() == 1) co_return std::move(masks.front());
  co_return Mask::concat(std::move(masks));
}

asio::awaitable<TarnelResult<ArrayRef>> join_arrays(TarnelSession session, std::vector<ArrayFuture> chunks) {
  TN_CO_ASSIGN_OR_RETURN(std::vector<ArrayRef> arrays, co_await await_in_order(std::move(session), std::move(chunks)));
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
      TN_ASSIGN_OR_RETURN(LayoutReaderRef chunk, children_.get(part.index));
      TN_ASSIGN_OR_RETURN(SplitRange chunk_range, SplitRange::make(chunk_offset, part.local.start, part.local.end));
      TN_TRY(chunk->collect_splits(field_masks, chunk_range, splits));
      splits.push_back(chunk_end);
    }
    return ok();
  }

  TarnelResult<SharedMaskFuture> evaluate_pruning(RowRange rows, const Expression& expression,
                                                  Mask mask) const override {
    if (rows.start >= rows.end) return SharedMaskFuture::ready(std::move(mask));
    TN_ASSIGN_OR_RETURN(std::vector<ChunkPart> parts, touched_chunks(offsets(), rows));
    std::vector<SharedMaskFuture> chunks;
    chunks.reserve(parts.size());
    for (const ChunkPart& part : parts) {
      TN_ASSIGN_OR_RETURN(LayoutReaderRef chunk, children_.get(part.index));
      Mask chunk_mask = mask.slice(part.caller_start, part.caller_start + part.local.len());
      auto future = chunk->evaluate_pruning(part.local, expression, std::move(chunk_mask));
      if (!future.ok())
        return std::move(future).take_error().with_context(
            fmt::format("While evaluating pruning filter on chunk {}", part.index));
      chunks.push_back(std::move(future).value());
    }
    return joined(mask.len(), std::move(chunks));
  }

  TarnelResult<SharedMaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 SharedMaskFuture mask) const override {
    if (rows.start >= rows.end) return mask;
    TN_ASSIGN_OR_RETURN(std::vector<ChunkPart> parts, touched_chunks(offsets(), rows));
    std::vector<SharedMaskFuture> chunks;
    chunks.reserve(parts.size());
    for (const ChunkPart& part : parts) {
      TN_ASSIGN_OR_RETURN(LayoutReaderRef chunk, children_.get(part.index));
      auto future = chunk->evaluate_filter(part.local, expression,
                                           mask.slice(part.caller_start, part.caller_start + part.local.len()));
      if (!future.ok())
        return std::move(future).take_error().with_context(fmt::format("While evaluating filter on chunk {}", part.index));
      chunks.push_back(std::move(future).value());
    }
    return joined(mask.len(), std::move(chunks));
  }

  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                SharedMaskFuture mask) const override {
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

  SharedMaskFuture joined(uint64_t len, std::vector<SharedMaskFuture> chunks) const {
    if (chunks.size() == 1 && chunks.front().len() == len) return std::move(chunks.front());
    return SharedMaskFuture::lazy(session_, len, join_masks(std::move(chunks)));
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
