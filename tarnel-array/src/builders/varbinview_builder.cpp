/*
 * Builds string and binary arrays as fixed-size views, with short values stored inside the view
 * and longer ones in data blocks. Long values are staged in in_progress_, which is sealed into
 * completed_blocks_ when the next value does not fit. A view names its block by position in
 * completed_blocks_, so the order of sealing and pushing decides whether views point at the right
 * bytes. Existing arrays are added either by taking over their buffers and re-pointing the views,
 * or by copying the values when too little of the buffers is in use.
 */
#include "tarnel/array/builders/varbinview_builder.hpp"

#include <algorithm>
#include <limits>

#include "tarnel/array/arrays/varbinview/varbinview_compact.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

VarBinViewBuilder::VarBinViewBuilder(DType dtype, uint64_t capacity, double utilization_threshold)
    : dtype_(std::move(dtype)),
      views_(BufferMut<BinaryView>::with_capacity_aligned(capacity, Alignment(alignof(BinaryView)))),
      validity_(capacity),
      utilization_threshold_(utilization_threshold) {
  if (!dtype_.is_utf8() && !dtype_.is_binary()) tarnel_stop("VarBinViewBuilder DType must be Utf8 or Binary.");
}

// A value of exactly MAX_INLINED_SIZE bytes is still inlined and uses no block, so its index and
// offset are just 0. Longer values are staged first, since the view needs their final place.
BinaryView VarBinViewBuilder::view_of(std::span<const uint8_t> value) {
  if (value.size() > std::numeric_limits<uint32_t>::max()) tarnel_stop("cannot have a single string >2^32 in length");
  if (value.size() <= BinaryView::MAX_INLINED_SIZE) return BinaryView::make_view(value, 0, 0);
  const auto [index, offset] = stage_bytes(value);
  return BinaryView::make_ref(static_cast<uint32_t>(value.size()), value.data(), index, offset);
}

void VarBinViewBuilder::append_value_repeated(std::span<const uint8_t> value, uint64_t n) {
  // Leave before view_of, which would otherwise stage bytes that no view refers to.
  if (n == 0) return;
  // The bytes are staged once and all n views share them.
  views_.push_n(view_of(value), n);
  validity_.append_non_nulls(n);
}

// Block sizes double from one block to the next up to kMaxBlockSize, but a longer value gets a
// block of its own length. If the next size is 4096 and the value has 10000 bytes, this block gets
// 10000 and the next size becomes the smaller of 8192 and kMaxBlockSize.
void VarBinViewBuilder::start_block(uint64_t min_len) {
  const uint64_t size = next_block_size_;
  if (next_block_size_ < kMaxBlockSize) next_block_size_ = std::min(next_block_size_ * 2, kMaxBlockSize);
  in_progress_capacity_ = std::max(size, min_len);
  in_progress_ = ByteBufferMut::with_capacity_aligned(in_progress_capacity_, Alignment(1), /*large_start=*/false);
}

// Copies a value into the current block and returns its block index and offset. A value is not
// split: when it does not fit, the block is sealed and a new one started.
std::pair<uint32_t, uint32_t> VarBinViewBuilder::stage_bytes(std::span<const uint8_t> value) {
  if (value.size() <= BinaryView::MAX_INLINED_SIZE) tarnel_stop("must inline small strings");
  if (!in_progress_) {
    start_block(value.size());
  } else if (in_progress_capacity_ < in_progress_->len() + value.size()) {
    seal_in_progress();
    start_block(value.size());
  }
  const uint64_t offset = in_progress_->len();
  if (offset > std::numeric_limits<uint32_t>::max()) tarnel_stop("too many buffers");
  // The open block is not in completed_blocks_ yet, so its index is the one it will get when
  // sealed. Pushing another block while this one is open would make that index wrong, which is why
  // the bulk appends seal first.
  const auto index = static_cast<uint32_t>(completed_blocks_.size());
  in_progress_->extend_from_slice(value);
  return {index, static_cast<uint32_t>(offset)};
}

void VarBinViewBuilder::seal_in_progress() {
  if (!in_progress_) return;
  if (in_progress_->len() >= std::numeric_limits<uint32_t>::max()) tarnel_stop("Block too large");
  const size_t before = completed_blocks_.size();
  ByteBuffer block = std::move(*in_progress_).freeze();
  in_progress_.reset();
  push_block(std::move(block));
  if (completed_blocks_.size() != before + 1) tarnel_stop("Invalid state, just completed block already exists");
}

void VarBinViewBuilder::push_block(ByteBuffer block) {
  if (completed_blocks_.size() >= std::numeric_limits<uint32_t>::max()) tarnel_stop("Too many blocks");
  completed_blocks_.push_back(std::move(block));
}

// An open block counts too, because it takes the next index before any appended block does.
uint32_t VarBinViewBuilder::next_block_index() const {
  return static_cast<uint32_t>(completed_blocks_.size() + (in_progress_ ? 1 : 0));
}

// The views are added unchanged, so the caller must already have numbered their blocks from
// next_block_index(). With two completed blocks and one open, the first new block is number 3.
void VarBinViewBuilder::append_blocks_and_views(std::vector<ByteBuffer> blocks, std::span<const BinaryView> views,
                                                const Mask& validity) {
  seal_in_progress();
  const size_t expected = completed_blocks_.size() + blocks.size();
  for (ByteBuffer& block : blocks) push_block(std::move(block));
  if (completed_blocks_.size() != expected) tarnel_stop("Some buffers already exist");
  views_.extend_from_slice(views);
  validity_.append_validity_mask(validity);
}

namespace {

// Bytes a builder may keep beyond those the appended rows reference.
constexpr uint64_t kWasteAllowance = 1024;

// A builder without a threshold of its own keeps at most about twice the
// bytes of the rows it is given: when they barely use the array's buffers
// (a short slice of a long array, say), their values are copied instead,
// so that many small appends never pile up whole buffers.
BuffersWithOffsets plan_for(const VarBinViewArray& array, const Mask& counted, double threshold) {
  if (threshold != 0.0) return BuffersWithOffsets::from_array(array, threshold, counted);
  uint64_t total = 0;
  for (const BufferHandle& b : *array.buffers()) total += b.len();
  // Small arrays skip the usage scan, as they cannot exceed the allowance.
  if (total > kWasteAllowance) {
    uint64_t referenced = 0;
    for (const BlockUsage& usage : buffer_utilizations(array, counted)) referenced += usage.used;
    // With 100000 bytes held and 300 referenced, the limit is 1624 and the values are copied. With
    // 3000 held and 1000 referenced, the limit is 3024 and the buffers are kept.
    if (total > 2 * referenced + kWasteAllowance) {
      BuffersWithOffsets copied;
      // Leaving all buffer entries empty tells extend_from_varbinview that none is kept and that
      // long values must be staged again.
      copied.buffers.resize(array.buffers()->size());
      copied.any_rewrite = true;
      copied.copies_values = referenced > 0;
      return copied;
    }
  }
  return BuffersWithOffsets::from_array(array, 0.0, counted);
}

}  // namespace

TarnelResult<void> VarBinViewBuilder::extend_from_varbinview(const VarBinViewArray& array, ExecutionCtx& ctx) {
  // Sealing first fixes the index of the staged block, so the kept buffers can be numbered right
  // after it.
  seal_in_progress();
  TN_ASSIGN_OR_RETURN(Mask counted, array.validity().to_logical(array.len(), ctx));
  validity_.append_validity_mask(counted);
  BuffersWithOffsets plan = plan_for(array, counted, utilization_threshold_);
  std::span<const BinaryView> views = array.views();
  const std::vector<uint32_t>* starts = plan.offsets ? &*plan.offsets : nullptr;

  // New block index of every kept buffer, in the array's buffer order.
  std::vector<std::optional<uint32_t>> moved(plan.buffers.size());
  for (size_t i = 0; i < plan.buffers.size(); ++i) {
    if (!plan.buffers[i]) continue;
    moved[i] = static_cast<uint32_t>(completed_blocks_.size());
    push_block(std::move(*plan.buffers[i]));
  }

  // A kept buffer's view, re-pointed; a view below a trimmed range, or naming
  // a buffer the array does not have (a null row is never validated), is empty.
  auto repoint = [&](const BinaryView& view) -> BinaryView {
    const uint32_t i = view.buffer_index();
    if (i >= moved.size() || !moved[i]) return BinaryView::empty();
    // For a buffer trimmed to begin at byte 100, a view at offset 130 moves to offset 30.
    const uint32_t start = starts ? (*starts)[i] : 0;
    if (view.offset() < start) return BinaryView::empty();
    return view.with_location(*moved[i], view.offset() - start);
  };

  // Without rewriting, each view is inlined or re-pointed, and the values of null rows need no
  // test because repoint returns an empty view for a place it cannot map.
  if (!plan.any_rewrite) {
    views_.reserve(views.size());
    for (const BinaryView& view : views) views_.push(view.is_inlined() ? view : repoint(view));
    return ok();
  }
  if (counted.all_false()) {
    views_.push_n(BinaryView::empty(), views.size());
    return ok();
  }
  // All-null masks have left above, so a null pointer here means that every row is valid.
  const MaskValues* bits = counted.values();
  const bool keeps_none = std::none_of(moved.begin(), moved.end(), [](const auto& m) { return m.has_value(); });
  if (bits == nullptr && keeps_none && !plan.copies_values) {
    // Every row valid and no buffer referenced: the views are all inlined.
    views_.extend_from_slice(views);
    return ok();
  }
  for (uint64_t row = 0; row < views.size(); ++row) {
    const BinaryView& view = views[row];
    if (bits != nullptr && !bits->bit_buffer().value(row)) {
      views_.push(BinaryView::empty());
    } else if (view.is_inlined()) {
      views_.push(view);
    } else if (view.buffer_index() < moved.size() && !moved[view.buffer_index()]) {
      // The buffer was not kept, so the value's bytes are staged again. Blocks sealed during this
      // loop are added behind the kept ones, so the indexes in moved stay right.
      const ByteBuffer value = array.bytes_at(row);
      const auto [index, offset] = stage_bytes(value.as_slice());
      views_.push(view.with_location(index, offset));
    } else {
      views_.push(repoint(view));
    }
  }
  return ok();
}

VarBinViewArray VarBinViewBuilder::finish_varbinview() {
  // Seal before taking the blocks, or the last staged values would be left out of the array.
  seal_in_progress();
  std::vector<ByteBuffer> blocks = std::exchange(completed_blocks_, {});
  if (views_.len() != validity_.len()) tarnel_stop("View and validity length must match");
  Validity validity = validity_.finish_validity(dtype_.nullability());
  Buffer<BinaryView> views = std::exchange(views_, BufferMut<BinaryView>::empty_aligned(Alignment(16))).freeze();
  return VarBinViewArray::new_unchecked(std::move(views), std::move(blocks), dtype_, std::move(validity));
}

void VarBinViewBuilder::append_zeros(uint64_t n) {
  views_.push_n(BinaryView::empty(), n);
  validity_.append_non_nulls(n);
}

void VarBinViewBuilder::append_nulls_unchecked(uint64_t n) {
  // This builder tests nullability here, despite the method's name.
  if (!dtype_.is_nullable()) tarnel_stop("cannot append null to non-nullable builder");
  views_.push_n(BinaryView::empty(), n);
  validity_.append_nulls(n);
}

TarnelResult<void> VarBinViewBuilder::append_scalar(const Scalar& scalar) {
  if (!(scalar.dtype() == dtype_)) {
    return TarnelError::other(
        fmt::format("VarBinViewBuilder expected scalar with dtype {}, got {}", dtype_, scalar.dtype()));
  }
  if (!dtype_.is_utf8() && !dtype_.is_binary()) {
    return TarnelError::other(
        fmt::format("VarBinViewBuilder can only handle Utf8 or Binary scalars, got {}", scalar.dtype()));
  }
  if (scalar.is_null()) {
    append_nulls(1);
    return ok();
  }
  const ScalarValue& value = *scalar.value();
  // Both kinds are stored as plain bytes; the dtype alone tells them apart.
  append_value(value.is_utf8() ? value.as_utf8().inner().as_slice() : value.as_binary().as_slice());
  return ok();
}

// Makes room for views and validity only; bytes of long values get their blocks when they arrive.
void VarBinViewBuilder::reserve(uint64_t additional) {
  views_.reserve(additional);
  validity_.reserve(additional);
}

void VarBinViewBuilder::set_validity_unchecked(const Mask& validity) {
  validity_ = LazyBitBufferBuilder::from_mask(validity);
}

ArrayRef VarBinViewBuilder::finish() { return finish_varbinview().into_array(); }

// ---- DedupBlockSet -------------------------------------------------------------

uint32_t DedupBlockSet::push(ByteBuffer block) {
  if (blocks_.size() >= std::numeric_limits<uint32_t>::max()) tarnel_stop("Too many blocks");
  // Blocks are matched by address and length, not by content. Pushing the same buffer twice
  // returns the first index, while equal bytes elsewhere, or a shorter slice from the same
  // address, get their own entry. The set holds the block, so its address cannot be reused while
  // the key is in the index.
  const std::pair<uintptr_t, size_t> key{block.bytes().address(), block.len()};
  if (auto found = index_.find(key); found != index_.end()) return found->second;
  const auto index = static_cast<uint32_t>(blocks_.size());
  index_.emplace(key, index);
  blocks_.push_back(std::move(block));
  return index;
}

DataBuffers DedupBlockSet::into_shared() && {
  index_.clear();
  return make_data_buffers(std::move(blocks_));
}

}  // namespace tarnel
