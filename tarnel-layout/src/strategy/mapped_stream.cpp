/*
 * Applies a function to the chunks of a stream as the consumer pulls them, inside the pull itself.
 * The sequence id stays with its item, and the end and input errors bypass the function. One
 * execution context, made from the session, serves the chunks in turn.
 */
#include "tarnel/layout/strategy/mapped_stream.hpp"

namespace tarnel {
namespace {

class MappedChunkStream final : public SequentialArrayStream {
 public:
  MappedChunkStream(SequentialArrayStreamPtr input, TarnelSession session, ChunkMap map)
      : input_(std::move(input)), ctx_(std::move(session)), map_(std::move(map)) {}

  // The input's type is reported as is, so `map` must keep the type of its chunk.
  const DType& dtype() const override { return input_->dtype(); }
  SizeHint size_hint() const override { return input_->size_hint(); }
  // Tells only that the input is ready: the map has yet to run within the pull.
  bool item_ready() override { return input_->item_ready(); }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    auto item = co_await input_->next();
    if (!item || !item->ok()) co_return item;
    TarnelResult<ArrayRef> mapped = map_(std::move((*item)->chunk), ctx_);
    // The chunk's sequence id is dropped along with `item` when the map fails.
    if (!mapped.ok()) co_return std::optional<TarnelResult<SequencedChunk>>(std::move(mapped).take_error());
    (*item)->chunk = std::move(mapped).value();
    co_return item;
  }

 private:
  SequentialArrayStreamPtr input_;
  ExecutionCtx ctx_;
  ChunkMap map_;
};

}  // namespace

SequentialArrayStreamPtr mapped_stream(SequentialArrayStreamPtr input, TarnelSession session, ChunkMap map) {
  return std::make_unique<MappedChunkStream>(std::move(input), std::move(session), std::move(map));
}

}  // namespace tarnel
