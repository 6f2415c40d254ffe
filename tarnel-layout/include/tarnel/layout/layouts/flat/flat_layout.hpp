#pragma once
// "tarnel.flat": one serialized array in one segment, the leaf of every tree.

#include <optional>

#include <tarnel/buffer/byte_buffer.hpp>
#include <tarnel/proto/schema.hpp>
#include <tarnel/session/array_context.hpp>

#include "tarnel/layout/encoding.hpp"

namespace tarnel {

// The flat layout's metadata message: field 1, the array encoding tree kept
// inline (presence kept: a present empty tree is the two bytes 0x0A 0x00).
struct FlatLayoutMetadata {
  std::optional<std::vector<uint8_t>> array_encoding_tree{};
  TARNEL_PROTO_MESSAGE(FlatLayoutMetadata);
};

class FlatLayout final : public Layout {
 public:
  static Id encoding_id_static();
  static Ref<const FlatLayout> make(uint64_t row_count, DType dtype, SegmentId segment_id, ReadContext ctx,
                                    std::optional<ByteBuffer> array_tree);

  void fmt_debug(DebugWriter& w) const override;
  LayoutEncodingRef encoding() const override;
  uint64_t row_count() const override { return row_count_; }
  const DType& dtype() const override { return dtype_; }
  size_t nchildren() const override { return 0; }
  TarnelResult<LayoutRef> child(size_t index) const override;
  LayoutChildType child_type(size_t index) const override;
  std::vector<uint8_t> metadata() const override;
  std::vector<SegmentId> segment_ids() const override { return {segment_id_}; }
  TarnelResult<LayoutReaderRef> new_reader(ReaderArgs args) const override;

  SegmentId segment_id() const { return segment_id_; }
  // The array encoding identifiers the serialized array's indices refer to.
  const ReadContext& array_ctx() const { return ctx_; }
  const std::optional<ByteBuffer>& array_tree() const { return array_tree_; }

 private:
  FlatLayout(uint64_t row_count, DType dtype, SegmentId segment_id, ReadContext ctx, std::optional<ByteBuffer> tree)
      : row_count_(row_count), dtype_(std::move(dtype)), segment_id_(segment_id), ctx_(std::move(ctx)),
        array_tree_(std::move(tree)) {}
  uint64_t row_count_;
  DType dtype_;
  SegmentId segment_id_;
  ReadContext ctx_;
  std::optional<ByteBuffer> array_tree_;
};

}  // namespace tarnel
