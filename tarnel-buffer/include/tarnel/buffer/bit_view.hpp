#pragma once
// `BitBufferView`: a bit buffer's addressing over a borrowed byte slice. It
// owns nothing and must not outlive the slice.

#include <cstdint>
#include <optional>
#include <span>

#include "tarnel/buffer/bit_count.hpp"
#include "tarnel/buffer/bit_iter.hpp"

namespace tarnel {

class BitBufferView {
 public:
  // Requires offset + len <= 8 * bytes.size(); the slice is advanced by
  // offset / 8 bytes so that the stored offset is below 8.
  BitBufferView(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len);

  std::span<const uint8_t> bytes() const { return bytes_; }
  uint64_t offset() const { return offset_; }
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }

  bool value(uint64_t index) const;
  uint64_t true_count() const { return count_ones(bytes_, offset_, len_); }
  // Position of the set bit of rank n, or nothing when there are n or fewer.
  std::optional<uint64_t> select(uint64_t n) const { return select_ones(bytes_, offset_, len_, n); }

  BitIter iter() const { return {bytes_.data(), offset_, len_}; }
  BitChunks chunks() const { return {bytes_, offset_, len_}; }
  UnalignedBitChunks unaligned_chunks() const { return {bytes_, offset_, len_}; }
  SetIndices set_indices() const { return {bytes_, offset_, len_}; }
  SetSlices set_slices() const { return {bytes_, offset_, len_}; }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t offset_;
  uint64_t len_;
};

}  // namespace tarnel
