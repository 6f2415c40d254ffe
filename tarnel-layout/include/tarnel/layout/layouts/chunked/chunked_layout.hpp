#pragma once
// "tarnel.chunked": chunks of the node's own type whose rows follow one another.

#include "tarnel/layout/encoding.hpp"

namespace tarnel {

class ChunkedLayout final : public Layout {
 public:
  static Id encoding_id_static();
  // Chunk offsets come from the children's row counts (without decoding the
  // chunks); they must sum to `row_count` and not overflow.
  static TarnelResult<Ref<const ChunkedLayout>> try_new(uint64_t row_count, DType dtype, LayoutChildrenRef children);
  // From built chunks, the row count being their sum.
  static TarnelResult<Ref<const ChunkedLayout>> from_chunks(DType dtype, std::vector<LayoutRef> chunks);

  void fmt_debug(DebugWriter& w) const override;
  LayoutEncodingRef encoding() const override;
  uint64_t row_count() const override { return row_count_; }
  const DType& dtype() const override { return dtype_; }
  size_t nchildren() const override { return children_->nchildren(); }
  TarnelResult<LayoutRef> child(size_t index) const override { return children_->child(index, dtype_); }
  LayoutChildType child_type(size_t index) const override;
  std::vector<uint8_t> metadata() const override { return {}; }
  std::vector<SegmentId> segment_ids() const override { return {}; }
  TarnelResult<LayoutReaderRef> new_reader(ReaderArgs args) const override;

  // n + 1 entries for n chunks: first rows of the chunks, then `row_count`.
  const std::vector<uint64_t>& chunk_offsets() const { return chunk_offsets_; }
  const LayoutChildrenRef& children_container() const { return children_; }

 private:
  ChunkedLayout(uint64_t row_count, DType dtype, LayoutChildrenRef children, std::vector<uint64_t> offsets)
      : row_count_(row_count), dtype_(std::move(dtype)), children_(std::move(children)), chunk_offsets_(std::move(offsets)) {}
  uint64_t row_count_;
  DType dtype_;
  LayoutChildrenRef children_;
  std::vector<uint64_t> chunk_offsets_;
};

}  // namespace tarnel
