/*
 * Hands out an array piece by piece: a chunked array gives its chunks in order, and other arrays
 * give themselves once. After that, or at once when there are no chunks, next answers nullopt.
 */
#include "tarnel/array/array/array_iterator.hpp"

#include <utility>

#include "tarnel/array/arrays/chunked/chunked.hpp"

namespace tarnel {

ArrayIterator::ArrayIterator(ArrayRef array)
    : dtype_(array.dtype()), array_(std::move(array)), chunked_(array_.is<Chunked>()) {}

std::optional<ArrayRef> ArrayIterator::next() {
  if (!array_) return std::nullopt;
  // Leaves array_ empty, which makes the test above end the iteration on the next call.
  if (!chunked_) return std::exchange(array_, ArrayRef());
  const ChunkedArray chunked = *ChunkedArray::from_array(array_);
  if (next_chunk_ >= chunked.nchunks()) return std::nullopt;
  return chunked.chunk(next_chunk_++);
}

ArrayIterator ArrayRef::to_array_iterator() const { return ArrayIterator(*this); }

}  // namespace tarnel
