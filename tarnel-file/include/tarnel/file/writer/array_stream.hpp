#pragma once
// A stream of array chunks of one logical type, the input of the file
// writer. Owned by one consumer.

#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/layout/strategy.hpp"

namespace tarnel {

class ArrayStream {
 public:
  virtual ~ArrayStream() = default;
  virtual const DType& dtype() const = 0;
  // The next chunk or error; none at the end.
  virtual asio::awaitable<std::optional<TarnelResult<ArrayRef>>> next() = 0;
  // Bounds of the number of items still to come.
  virtual SizeHint size_hint() const { return {}; }
};

using ArrayStreamPtr = std::unique_ptr<ArrayStream>;

// The chunks at hand, in order.
ArrayStreamPtr array_stream_of(DType dtype, std::vector<TarnelResult<ArrayRef>> chunks);

// Pairs each chunk of `stream` with the next place of `chunk_ids` (taken by
// `SequenceId::advance`); error items pass unchanged. Empty chunks are left
// out, so only the input's upper bound holds for what is to come. A chunk of another type
// than the stream's is refused with "Sequential stream of {} got chunk of {}.".
SequentialArrayStreamPtr sequence_stream(SequenceId chunk_ids, ArrayStreamPtr stream);

}  // namespace tarnel
