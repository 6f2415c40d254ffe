#pragma once
// The builder of view arrays. Values of at most 12 bytes live in their
// views; longer ones are copied into data blocks that grow from 4 KiB to
// 2 MiB. Whole view arrays are taken over by sharing their data buffers; with
// a utilization threshold, buffers the array barely uses are trimmed or have
// their live values copied instead (this is how view arrays are compacted).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

class VarBinViewBuilder final : public ArrayBuilder {
 public:
  static constexpr uint32_t kInitialBlockSize = 4096;
  static constexpr uint32_t kMaxBlockSize = 2097152;

  // Stops for a dtype other than Utf8 or Binary.
  VarBinViewBuilder(DType dtype, uint64_t capacity, double utilization_threshold);
  static std::unique_ptr<VarBinViewBuilder> with_capacity(DType dtype, uint64_t capacity) {
    return with_utilization_threshold(std::move(dtype), capacity, 0.0);
  }
  static std::unique_ptr<VarBinViewBuilder> with_utilization_threshold(DType dtype, uint64_t capacity,
                                                                       double threshold) {
    return std::make_unique<VarBinViewBuilder>(std::move(dtype), capacity, threshold);
  }

  // One valid row.
  void append_value(std::span<const uint8_t> value) {
    push_value_view(value);
    validity_.append_non_null();
  }
  void append_value(std::string_view value) {
    append_value(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  }
  // `n` valid rows of one value: a value of more than 12 bytes is stored
  // once and its view repeated.
  void append_value_repeated(std::span<const uint8_t> value, uint64_t n);
  // The view of one value, without its validity.
  void push_value_view(std::span<const uint8_t> value) { views_.push(view_of(value)); }
  // Copies a value of more than 12 bytes into the block being filled;
  // returns (block index, offset) for its view.
  std::pair<uint32_t, uint32_t> stage_bytes(std::span<const uint8_t> value);
  void seal_in_progress();
  void push_block(ByteBuffer block);
  // The index that the first block given to `append_blocks_and_views` gets.
  uint32_t next_block_index() const;
  // Ready blocks, views that already name their final block indices, and
  // the rows' validity.
  void append_blocks_and_views(std::vector<ByteBuffer> blocks, std::span<const BinaryView> views, const Mask& validity);
  // A whole view array: its data buffers shared (or trimmed or rewritten
  // under the threshold), its views re-pointed.
  TarnelResult<void> extend_from_varbinview(const VarBinViewArray& array, ExecutionCtx& ctx);
  LazyBitBufferBuilder& validity() { return validity_; }
  // The view array; the builder is empty afterwards.
  VarBinViewArray finish_varbinview();

  const void* as_any() const override { return this; }
  void* as_any_mut() override { return this; }
  BuilderKind kind() const override { return builder_kind<VarBinViewBuilder>(); }
  const DType& dtype() const override { return dtype_; }
  uint64_t len() const override { return validity_.len(); }
  void append_zeros(uint64_t n) override;
  void append_nulls_unchecked(uint64_t n) override;
  TarnelResult<void> append_scalar(const Scalar& scalar) override;
  void reserve(uint64_t additional) override;
  void set_validity_unchecked(const Mask& validity) override;
  ArrayRef finish() override;

 private:
  // The view of `value`, its bytes staged when they do not fit inline.
  BinaryView view_of(std::span<const uint8_t> value);
  void start_block(uint64_t min_len);

  DType dtype_;
  BufferMut<BinaryView> views_;
  LazyBitBufferBuilder validity_;
  std::vector<ByteBuffer> completed_blocks_;
  std::optional<ByteBufferMut> in_progress_;
  uint64_t in_progress_capacity_ = 0;  // the block's planned size, not the allocator's
  uint32_t next_block_size_ = kInitialBlockSize;
  double utilization_threshold_;
};

// Data buffers without repeats: a buffer already present (same first byte
// and length) keeps its index. Two copies of the same bytes are both kept.
class DedupBlockSet {
 public:
  // The buffer's index in the set; stops when the set is full.
  uint32_t push(ByteBuffer block);
  size_t size() const { return blocks_.size(); }
  DataBuffers into_shared() &&;

 private:
  struct KeyHash {
    size_t operator()(const std::pair<uintptr_t, size_t>& k) const noexcept {
      return std::hash<uintptr_t>()(k.first) * 31 + std::hash<size_t>()(k.second);
    }
  };
  std::vector<ByteBuffer> blocks_;
  std::unordered_map<std::pair<uintptr_t, size_t>, uint32_t, KeyHash> index_;
};

}  // namespace tarnel
