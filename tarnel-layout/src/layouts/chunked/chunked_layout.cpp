/*
 * Defines the layout that stacks chunks of one dtype by rows, with the encoding that rebuilds it
 * from stored parts. Both ways of making a node end in try_new, which derives the chunk offsets
 * and refuses chunks whose rows do not add up. The reader searches those offsets to find the
 * chunks of a row range.
 */
#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"

#include <fmt/format.h>

#include <tarnel/error/stop.hpp>

#include "layouts/register.hpp"

namespace tarnel {
namespace {

class ChunkedLayoutEncoding final : public LayoutEncoding {
 public:
  Id id() const override { return ChunkedLayout::encoding_id_static(); }
  TarnelResult<LayoutRef> build(const DType& dtype, uint64_t row_count, std::span<const uint8_t> metadata,
                                std::vector<SegmentId>, const LayoutChildrenRef& children,
                                const LayoutBuildCtx&) const override {
    // A chunked layout stores nothing of its own beyond its children, so any metadata bytes are
    // refused.
    TN_TRY(check_empty_metadata(metadata));
    TN_ASSIGN_OR_RETURN(auto node, ChunkedLayout::try_new(row_count, dtype, children->to_shared()));
    return checked_node(std::move(node), row_count, dtype);
  }
};

const ChunkedLayoutEncoding kChunkedEncoding;

}  // namespace

Id ChunkedLayout::encoding_id_static() {
  static constinit IdCell cell{"tarnel.chunked"};
  return Id::intern_static(cell);
}

void register_chunked_layout(const Registry<LayoutEncodingRef>& registry) {
  registry.register_plugin(kChunkedEncoding.id(), LayoutEncodingRef::of_static(kChunkedEncoding));
}

TarnelResult<Ref<const ChunkedLayout>> ChunkedLayout::try_new(uint64_t row_count, DType dtype,
                                                              LayoutChildrenRef children) {
  const size_t n = children->nchildren();
  // One more entry than there are chunks: offsets[i] is where chunk i starts and the last entry is
  // the total. Chunks of 3, 0 and 5 rows give 0, 3, 3, 8, so an empty chunk repeats an offset and
  // the values never decrease.
  std::vector<uint64_t> offsets(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    // A wrapped sum would break the rising order the reader's binary search needs, and could even
    // match row_count by accident.
    if (__builtin_add_overflow(offsets[i], children->child_row_count(i), &offsets[i + 1]))
      return TarnelError::other("Row count mismatch: chunk row counts overflow");
  }
  // Row counts can come from stored data, so the declared total is compared with what the chunks
  // hold.
  if (offsets[n] != row_count)
    return TarnelError::other(
        fmt::format("Row count mismatch: chunks hold {} rows, the layout {}", offsets[n], row_count));
  return Ref<const ChunkedLayout>::adopt(
      new ChunkedLayout(row_count, std::move(dtype), std::move(children), std::move(offsets)));
}

// Derives the total from the chunks, so the count check in try_new holds by construction. No
// chunks give a layout of 0 rows with the single offset 0.
TarnelResult<Ref<const ChunkedLayout>> ChunkedLayout::from_chunks(DType dtype, std::vector<LayoutRef> chunks) {
  uint64_t rows = 0;
  for (const LayoutRef& chunk : chunks) {
    if (__builtin_add_overflow(rows, chunk->row_count(), &rows))
      return TarnelError::other("Row count mismatch: chunk row counts overflow");
  }
  return try_new(rows, std::move(dtype), OwnedLayoutChildren::make(std::move(chunks)));
}

void ChunkedLayout::fmt_debug(DebugWriter& w) const {
  w.record("ChunkedLayout")
      .field("row_count", row_count_)
      .field("dtype", dtype_)
      .field("children", *children_)
      .field("chunk_offsets", chunk_offsets_)
      .finish();
}

LayoutEncodingRef ChunkedLayout::encoding() const { return LayoutEncodingRef::of_static(kChunkedEncoding); }

LayoutChildType ChunkedLayout::child_type(size_t index) const {
  TN_ASSERT(index < chunk_offsets_.size(), "chunk index in bounds");
  // Carries the chunk's first row as well as its index, counted from the start of this layout and
  // not of the whole file.
  return LayoutChildType::chunk(index, chunk_offsets_[index]);
}

}  // namespace tarnel
