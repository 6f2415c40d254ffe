/*
 * Checks and batches the items of a chunk stream, and makes streams over chunks already in memory.
 * Readers call next or next_unit; both reach the implementation through next_item, so a chunk of
 * the wrong dtype becomes an error on either path. The in-memory streams hand out their items from
 * the front of a deque and end when it is empty.
 */
#include <algorithm>
#include <deque>

#include <fmt/format.h>


#include "tarnel/layout/strategy.hpp"

namespace tarnel {
namespace {

class VectorStream final : public SequentialArrayStream {
 public:
  // `exact`: the hint counts the items left; otherwise it promises nothing.
  VectorStream(DType dtype, std::vector<TarnelResult<SequencedChunk>> items, bool exact)
      : dtype_(std::move(dtype)), exact_(exact) {
    for (auto& item : items) items_.push_back(std::move(item));
  }

  const DType& dtype() const override { return dtype_; }

  SizeHint size_hint() const override { return exact_ ? SizeHint{items_.size(), items_.size()} : SizeHint{}; }

  bool item_ready() override { return true; }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    if (items_.empty()) co_return std::nullopt;
    TarnelResult<SequencedChunk> item = std::move(items_.front());
    items_.pop_front();
    co_return std::optional<TarnelResult<SequencedChunk>>(std::move(item));
  }

 private:
  DType dtype_;
  bool exact_;
  std::deque<TarnelResult<SequencedChunk>> items_;
};

}  // namespace

asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> SequentialArrayStream::next() {
  std::optional<TarnelResult<SequencedChunk>> item = co_await next_item();
  if (item && item->ok()) {
    if (auto checked = check_chunk_dtype(dtype(), (*item)->chunk); !checked.ok()) {
      // Replacing the item destroys the rejected chunk with its sequence id, so the error holds no
      // place in the order.
      item.emplace(std::move(checked).take_error());
    }
  }
  co_return item;
}

asio::awaitable<std::vector<TarnelResult<SequencedChunk>>> SequentialArrayStream::next_unit(size_t most) {
  std::vector<TarnelResult<SequencedChunk>> unit;
  // The first item is awaited even when most is 0, so an empty unit means the stream has ended.
  // Later items are taken only while ready: with most 4 and two items ready, the unit has two.
  while (unit.size() < std::max<size_t>(most, 1) && (unit.empty() || item_ready())) {
    std::optional<TarnelResult<SequencedChunk>> item = co_await next();
    if (!item) break;
    const bool failed = !item->ok();
    unit.push_back(std::move(*item));
    if (failed) break;  // the stream ends with its error
  }
  co_return unit;
}

TarnelResult<void> check_chunk_dtype(const DType& stream_dtype, const ArrayRef& chunk) {
  if (chunk.dtype() == stream_dtype) return ok();
  return TarnelError::other(
      fmt::format("Sequential stream of {} got chunk of {}.", stream_dtype.to_string(), chunk.dtype().to_string()));
}

SequentialArrayStreamPtr sequential_stream_of(DType dtype, std::vector<TarnelResult<SequencedChunk>> items) {
  return std::make_unique<VectorStream>(std::move(dtype), std::move(items), true);
}

SequentialArrayStreamPtr single_chunk_stream(SequenceId sequence_id, ArrayRef chunk) {
  // Copied before the chunk is moved into the item below.
  DType dtype = chunk.dtype();
  std::vector<TarnelResult<SequencedChunk>> items;
  items.emplace_back(SequencedChunk{std::move(sequence_id), std::move(chunk)});
  return sequential_stream_of(std::move(dtype), std::move(items));
}

SequentialArrayStreamPtr chunks_stream(DType dtype, SequenceId sequence_id, std::vector<ArrayRef> chunks) {
  std::vector<TarnelResult<SequencedChunk>> items;
  items.reserve(chunks.size());
  // advance returns the present id and steps to the next: from [3, 0], two chunks get [3, 0] and
  // [3, 1], and the unused [3, 2] is given up on return.
  for (ArrayRef& chunk : chunks) items.emplace_back(SequencedChunk{sequence_id.advance(), std::move(chunk)});
  return std::make_unique<VectorStream>(std::move(dtype), std::move(items), false);
}

}  // namespace tarnel
