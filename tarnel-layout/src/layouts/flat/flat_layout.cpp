/*
 * Describes a layout that keeps its array in a single segment, and rebuilds such a layout from its
 * serialized parts. `metadata()` and `FlatLayoutEncoding::build` are the two directions: only the
 * optional array tree travels in the metadata, while row count, dtype and segment ID are handed to
 * `build` by its caller. The same static encoding object serves both registration and
 * `encoding()`.
 */
#include "tarnel/layout/layouts/flat/flat_layout.hpp"

#include <tarnel/error/stop.hpp>
#include <tarnel/proto/encode.hpp>

#include "layouts/register.hpp"

namespace tarnel {
namespace {

// Both directions use this schema, so field number 1 is part of the stored format: changing it
// would stop existing metadata from yielding its tree.
constexpr auto kFlatMetadataSchema = proto::message_schema<FlatLayoutMetadata>(
    "FlatLayoutMetadata",
    proto::optional_field<proto::codec::Bytes>(1, "array_encoding_tree", &FlatLayoutMetadata::array_encoding_tree));

class FlatLayoutEncoding final : public LayoutEncoding {
 public:
  Id id() const override { return FlatLayout::encoding_id_static(); }
  TarnelResult<LayoutRef> build(const DType& dtype, uint64_t row_count, std::span<const uint8_t> metadata,
                                std::vector<SegmentId> segment_ids, const LayoutChildrenRef&,
                                const LayoutBuildCtx& ctx) const override {
    TN_ASSIGN_OR_RETURN(FlatLayoutMetadata decoded, FlatLayoutMetadata::decode(metadata).into_result());
    // Checked before `segment_ids[0]` is read below, which an empty list would put out of range.
    if (segment_ids.size() != 1) return TarnelError::other("Flat layout must have exactly one segment ID");
    std::optional<ByteBuffer> tree;
    // Copied because `decoded` dies with this call while the layout keeps the tree.
    if (decoded.array_encoding_tree) tree = ByteBuffer::copy_from(std::span<const uint8_t>(*decoded.array_encoding_tree));
    LayoutRef node = FlatLayout::make(row_count, dtype, segment_ids[0], ctx.array_ctx, std::move(tree));
    return checked_node(std::move(node), row_count, dtype);
  }
};

// Has static storage because the `of_static` references to it are handed out beyond any one call.
const FlatLayoutEncoding kFlatEncoding;

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(FlatLayoutMetadata, kFlatMetadataSchema)

Id FlatLayout::encoding_id_static() {
  static constinit IdCell cell{"tarnel.flat"};
  return Id::intern_static(cell);
}

void register_flat_layout(const Registry<LayoutEncodingRef>& registry) {
  registry.register_plugin(kFlatEncoding.id(), LayoutEncodingRef::of_static(kFlatEncoding));
}

Ref<const FlatLayout> FlatLayout::make(uint64_t row_count, DType dtype, SegmentId segment_id, ReadContext ctx,
                                       std::optional<ByteBuffer> array_tree) {
  return Ref<const FlatLayout>::adopt(
      new FlatLayout(row_count, std::move(dtype), segment_id, std::move(ctx), std::move(array_tree)));
}

void FlatLayout::fmt_debug(DebugWriter& w) const {
  std::optional<std::vector<uint8_t>> tree;
  if (array_tree_) tree.emplace(array_tree_->begin(), array_tree_->end());
  w.record("FlatLayout")
      .field("row_count", row_count_)
      .field("dtype", dtype_)
      .field("segment_id", segment_id_)
      .field("ctx", ctx_)
      .field("array_tree", tree)
      .finish();
}

LayoutEncodingRef FlatLayout::encoding() const { return LayoutEncodingRef::of_static(kFlatEncoding); }

TarnelResult<LayoutRef> FlatLayout::child(size_t) const { return TarnelError::other("Flat layout has no children"); }

// The return type has no room for an error, so unlike `child` this stops.
LayoutChildType FlatLayout::child_type(size_t) const { tarnel_stop("Flat layout has no children"); }

std::vector<uint8_t> FlatLayout::metadata() const {
  FlatLayoutMetadata message;
  // Without a tree the field stays unset, and `build` then gives a layout without one.
  if (array_tree_) message.array_encoding_tree.emplace(array_tree_->begin(), array_tree_->end());
  return proto::encode_to_vec(message);
}

}  // namespace tarnel
