#pragma once
// A stream of array chunks of one logical type: what a scan hands out and
// what the file writer takes in. Owned by one consumer.

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/dtype/dtype.hpp>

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
  // Whether `next` would answer without waiting: a chunk, or the end, is at
  // hand (`SequentialArrayStream::item_ready`).
  virtual bool item_ready() { return false; }
};

using ArrayStreamPtr = std::unique_ptr<ArrayStream>;

}  // namespace tarnel
