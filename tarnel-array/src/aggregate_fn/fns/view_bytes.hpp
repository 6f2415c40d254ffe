#pragma once
// The bytes behind a 16-byte binary view, for the string kernels of the
// aggregates. Views come from files too, so a view that names a missing data
// buffer or bytes outside it is an error, never a read out of bounds.

#include <cstdint>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel::aggregate_fn_detail {

class ViewBytes {
 public:
  explicit ViewBytes(const VarBinViewData& data) {
    buffers_.reserve(data.nbuffers());
    for (size_t i = 0; i < data.nbuffers(); ++i) buffers_.push_back(data.buffer(i).as_slice());
  }

  // The bytes, or none for a view outside its data: for loops that checked
  // the views they must trust and may meet others (under null rows).
  std::span<const uint8_t> or_empty(const BinaryView& view) const {
    if (view.is_inlined()) return view.inlined();
    const uint32_t index = view.buffer_index();
    if (index >= buffers_.size()) return {};
    const std::span<const uint8_t> buffer = buffers_[index];
    if (uint64_t{view.offset()} + view.len() > buffer.size()) return {};
    return buffer.subspan(view.offset(), view.len());
  }

  TarnelResult<std::span<const uint8_t>> operator()(const BinaryView& view) const {
    if (view.is_inlined()) return view.inlined();
    const uint32_t index = view.buffer_index();
    if (index >= buffers_.size()) {
      return TarnelError::out_of_bounds(index, 0, buffers_.size());
    }
    const std::span<const uint8_t> buffer = buffers_[index];
    const uint64_t end = uint64_t{view.offset()} + view.len();
    if (end > buffer.size()) return TarnelError::out_of_bounds(end, 0, buffer.size());
    return buffer.subspan(view.offset(), view.len());
  }

 private:
  std::vector<std::span<const uint8_t>> buffers_;
};

// Bytewise, unsigned, the shorter first on a common prefix.
inline std::strong_ordering compare_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tarnel::aggregate_fn_detail
