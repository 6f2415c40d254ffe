/*
 * Holds chunks back until enough bytes have gathered, then passes them on in bursts. Each pull
 * runs steps that read one input item, queue it and perhaps move older chunks to the ready list.
 * Released chunks get new sequence ids below that of the newest chunk, or below the place kept for
 * the end, which keeps them in input order. The queued bytes are also added to a counter shared
 * with the strategy.
 */
#include "tarnel/layout/strategy/buffered.hpp"

#include <deque>
#include <limits>
#include <optional>

#include "tarnel/layout/strategy/peekable_stream.hpp"

namespace tarnel {
namespace {

using Item = std::optional<TarnelResult<SequencedChunk>>;

class BufferingChunkStream final : public SequentialArrayStream {
 public:
  BufferingChunkStream(SequentialArrayStreamPtr input, uint64_t buffer_bytes,
                       std::shared_ptr<std::atomic<uint64_t>> held_bytes, SequenceId end_place)
      : dtype_(input->dtype()),
        input_(std::move(input)),
        buffer_bytes_(buffer_bytes),
        held_bytes_(std::move(held_bytes)),
        end_place_(std::move(end_place)) {}

  // Chunks still held when the stream is dropped (after an error) no longer count.
  ~BufferingChunkStream() override {
    for (const Held& held : queue_) held_bytes_->fetch_sub(held.bytes);
  }

  const DType& dtype() const override { return dtype_; }
  SizeHint size_hint() const override { return finished_ && ready_.empty() ? SizeHint{0, 0} : SizeHint{}; }

 protected:
  asio::awaitable<Item> next_item() override {
    while (ready_.empty() && !finished_) co_await step();
    if (ready_.empty()) co_return std::nullopt;
    Item item = std::move(ready_.front());
    ready_.pop_front();
    co_return item;
  }

 private:
  struct Held {
    ArrayRef array;
    uint64_t bytes;  // as counted when queued, so the shared counter returns exactly
  };

  asio::awaitable<void> step() {
    Item item = co_await input_.next();
    if (!item) {
      // What is still held goes out in the place kept for the end.
      if (!queue_.empty()) {
        // With the end place at [5], the remaining chunks get [5, 0], [5, 1] and so on.
        SequenceId counter = SequenceId::descend(std::move(*end_place_));
        while (!queue_.empty()) release_front(counter);
      }
      end_place_.reset();
      finished_ = true;
      co_return;
    }
    // The error goes out without the queued chunks; they stay until the destructor takes them off
    // the shared counter.
    if (!item->ok()) {
      ready_.emplace_back(std::move(*item));
      end_place_.reset();
      finished_ = true;
      co_return;
    }
    SequencedChunk chunk = std::move(**item);
    uint64_t bytes = chunk.chunk.nbytes();
    queued_bytes_ += bytes;
    held_bytes_->fetch_add(bytes);
    queue_.push_back({std::move(chunk.chunk), bytes});

    // Doubled in saturating arithmetic: a huge threshold never wraps to a small one.
    const uint64_t start = buffer_bytes_ > std::numeric_limits<uint64_t>::max() / 2
                               ? std::numeric_limits<uint64_t>::max()
                               : 2 * buffer_bytes_;
    // Starts at twice the threshold and stops at or below it. With a threshold of 100 and chunks
    // of 60 bytes, the fourth brings 240: three are released and 60 bytes stay.
    if (queued_bytes_ >= start) {
      // The ids of older chunks are already given up, so a burst uses the newest one's: [7] yields
      // [7, 0], [7, 1], [7, 2].
      SequenceId counter = SequenceId::descend(std::move(chunk.sequence_id));
      while (queued_bytes_ > buffer_bytes_ && !queue_.empty()) release_front(counter);
    }
    // Otherwise the chunk's id is given up here, before the input is awaited again.
  }

  void release_front(SequenceId& counter) {
    Held held = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= held.bytes;
    held_bytes_->fetch_sub(held.bytes);
    ready_.emplace_back(SequencedChunk{counter.advance(), std::move(held.array)});
  }

  // Declared before input_, so the constructor reads the dtype before the input is moved.
  DType dtype_;
  PeekableArrayStream input_;
  uint64_t buffer_bytes_;
  std::shared_ptr<std::atomic<uint64_t>> held_bytes_;
  std::deque<Held> queue_;
  uint64_t queued_bytes_ = 0;
  std::deque<Item> ready_;
  std::optional<SequenceId> end_place_;  // until the input ends
  bool finished_ = false;
};

}  // namespace

SequentialArrayStreamPtr buffering_stream(SequentialArrayStreamPtr input, uint64_t buffer_bytes,
                                          std::shared_ptr<std::atomic<uint64_t>> held_bytes, SequenceId end_place) {
  return std::make_unique<BufferingChunkStream>(std::move(input), buffer_bytes, std::move(held_bytes),
                                                std::move(end_place));
}

asio::awaitable<TarnelResult<LayoutRef>> BufferedStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                       SequentialArrayStreamPtr stream, SequenceId eof,
                                                                       TarnelSession session) const {
  // Splits the end into two ordered places: eof [3] gives [3, 0] for the chunks drained last and
  // [3, 1] for the child's own end, which therefore sorts after them.
  auto [end_place, child_eof] = SequenceId::end_places(std::move(eof));
  auto buffered = buffering_stream(std::move(stream), buffer_bytes_, held_bytes_, std::move(end_place));
  auto awaited = co_await child_->write_stream(std::move(ctx), std::move(sink), std::move(buffered),
                                               std::move(child_eof), std::move(session));
  co_return awaited;
}

}  // namespace tarnel
