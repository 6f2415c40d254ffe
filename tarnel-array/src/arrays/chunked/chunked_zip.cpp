// Zip of two chunked arrays over the paired chunk boundaries of both sides.

#include "tarnel/array/arrays/chunked/chunked_zip.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel {

// Leading empty chunks are passed over at once, so both cursors start on a chunk with unread rows
// and next() does not cut an empty piece.
PairedChunks::PairedChunks(Side left, Side right, uint64_t len)
    : left_(std::move(left)), right_(std::move(right)), len_(len) {
  skip_empty(left_);
  skip_empty(right_);
}

// The two sides must agree in total length, while their chunk boundaries may differ.
PairedChunks PairedChunks::make(const ChunkedArray& left, const ChunkedArray& right) {
  if (left.len() != right.len()) tarnel_stop("paired_chunks requires arrays of equal length");
  return PairedChunks(Side{left.chunks()}, Side{right.chunks()}, left.len());
}

void PairedChunks::skip_empty(Side& side) {
  while (side.chunk < side.chunks.size() && side.position == side.chunks[side.chunk].len()) {
    ++side.chunk;
    side.position = 0;
  }
}

// Yields the longest range that crosses no boundary on either side. Left chunks of 3 and 4 rows
// against right chunks of 5 and 2 give [0, 3), [3, 5) and [5, 7).
TarnelResult<std::optional<PairedChunks::Item>> PairedChunks::next() {
  if (produced_ >= len_ || left_.chunk >= left_.chunks.size() || right_.chunk >= right_.chunks.size()) {
    return std::optional<Item>();
  }
  const uint64_t n = std::min(left_.chunks[left_.chunk].len() - left_.position,
                              right_.chunks[right_.chunk].len() - right_.position);
  auto cut = [n](Side& side) -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(ArrayRef piece, side.chunks[side.chunk].slice(side.position, side.position + n));
    // The cursor moves after the cut, and skip_empty then leaves a chunk that is used up along
    // with empty ones behind it.
    side.position += n;
    skip_empty(side);
    return piece;
  };
  TN_ASSIGN_OR_RETURN(ArrayRef left, cut(left_));
  TN_ASSIGN_OR_RETURN(ArrayRef right, cut(right_));
  Item item{std::move(left), std::move(right), produced_, produced_ + n};
  produced_ += n;
  return std::optional<Item>(std::move(item));
}

TarnelResult<std::optional<ArrayRef>> ChunkedArray::zip(const ArrayRef& if_false, const ArrayRef& mask) const {
  const std::optional<ChunkedArray> other = ChunkedArray::from_array(if_false);
  // An if_false that is not chunked is declined with an empty optional, not an error.
  if (!other) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(DType dtype, zip_return_dtype(this->dtype(), if_false.dtype()));
  PairedChunks pairs = PairedChunks::make(*this, *other);
  std::vector<ArrayRef> pieces;
  while (true) {
    TN_ASSIGN_OR_RETURN(std::optional<PairedChunks::Item> item, pairs.next());
    if (!item) break;
    // The mask may have any encoding: it is sliced by the item's row range, which counts from the
    // start of the whole array.
    TN_ASSIGN_OR_RETURN(ArrayRef rows, mask.slice(item->start, item->end));
    TN_ASSIGN_OR_RETURN(ArrayRef piece, zip_array(std::move(item->left), std::move(item->right), std::move(rows)));
    pieces.push_back(std::move(piece));
  }
  return std::optional<ArrayRef>(ChunkedArray::new_unchecked(std::move(pieces), std::move(dtype)));
}

}  // namespace tarnel
