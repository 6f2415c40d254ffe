/*
 * Gathers a whole stream into one chunked array before the child strategy gets a chunk. The first
 * pull reads the input to its end and yields a single item with the chunks in arrival order; the
 * pull after it yields the end. Until the input ends, the chunks read so far stay in memory.
 */
#include "tarnel/layout/strategy/collect.hpp"

#include <tarnel/array/arrays/chunked/chunked.hpp>

namespace tarnel {
namespace {

using Item = std::optional<TarnelResult<SequencedChunk>>;

class CollectingChunkStream final : public SequentialArrayStream {
 public:
  // `dtype_` is declared before `input_`, so the type is read before the pointer is moved from.
  explicit CollectingChunkStream(SequentialArrayStreamPtr input) : dtype_(input->dtype()), input_(std::move(input)) {}

  const DType& dtype() const override { return dtype_; }
  SizeHint size_hint() const override { return done_ ? SizeHint{0, 0} : SizeHint{}; }

 protected:
  asio::awaitable<Item> next_item() override {
    if (done_) co_return std::nullopt;
    // Set before the first await, so that whatever this pull returns, an error included, the next
    // one gives the end.
    done_ = true;
    std::vector<ArrayRef> chunks;
    std::optional<SequenceId> last_id;
    for (;;) {
      Item item = co_await input_->next();
      if (!item) break;
      if (!item->ok()) co_return item;  // the collected chunks are dropped
      SequencedChunk chunk = std::move(**item);
      last_id.reset();  // the previous id is given up as the next chunk arrives
      last_id.emplace(std::move(chunk.sequence_id));
      chunks.push_back(std::move(chunk.chunk));
    }
    // An input without chunks yields no item, while a single chunk of zero rows still yields one.
    if (!last_id) co_return std::nullopt;
    auto collected = ChunkedArray::try_new(std::move(chunks), dtype_);
    if (!collected.ok()) co_return Item(std::move(collected).take_error());
    // Chunks of 3, 0 and 5 rows go out as one of 8 rows under the third chunk's id.
    co_return Item(SequencedChunk{std::move(*last_id), std::move(collected).value()});
  }

 private:
  DType dtype_;
  SequentialArrayStreamPtr input_;
  bool done_ = false;
};

}  // namespace

SequentialArrayStreamPtr collecting_stream(SequentialArrayStreamPtr input) {
  return std::make_unique<CollectingChunkStream>(std::move(input));
}

asio::awaitable<TarnelResult<LayoutRef>> CollectStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                      SequentialArrayStreamPtr stream, SequenceId eof,
                                                                      TarnelSession session) const {
  SequentialArrayStreamPtr collected = collecting_stream(std::move(stream));
  auto awaited = co_await child_->write_stream(std::move(ctx), std::move(sink), std::move(collected), std::move(eof),
                                               std::move(session));
  co_return awaited;
}

}  // namespace tarnel
