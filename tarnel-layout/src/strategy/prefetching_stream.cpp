#include "tarnel/layout/strategy/prefetching_stream.hpp"

#include <algorithm>

#include <tarnel/io/channel.hpp>
#include <tarnel/io/producer_end.hpp>

#include "tarnel/layout/strategy/chunk_permits.hpp"

namespace tarnel {
namespace {

using Item = TarnelResult<SequencedChunk>;

// Pulls `input` into `tx` until it ends or the reader goes, asking for a
// permit before each pull. Errors pass like chunks: whether one ends the
// stream is for the reader to decide.
asio::awaitable<void> pull(SequentialArrayStreamPtr input, ChunkPermits::Taker permits, Sender<Item> tx) {
  while (co_await permits.acquire()) {
    std::optional<Item> item = co_await input->next();
    if (!item || !co_await tx.send(std::move(*item))) co_return;
  }
}

class PrefetchingStream final : public SequentialArrayStream {
 public:
  PrefetchingStream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t ahead)
      : dtype_(input->dtype()), permits_(std::max<size_t>(ahead, 1)) {
    // The queue never holds more than the permits allow.
    auto [tx, rx] = unbounded_channel<Item>();
    rx_.emplace(std::move(rx));
    pulling_.emplace(handle.spawn(pull(std::move(input), permits_.taker(), std::move(tx))));
  }

  const DType& dtype() const override { return dtype_; }

 protected:
  asio::awaitable<std::optional<Item>> next_item() override {
    std::optional<Item> item = co_await rx_->recv();
    if (item) {
      permits_.release();
    } else {
      co_await join_ended_producer(pulling_);
    }
    co_return item;
  }

 private:
  DType dtype_;
  ChunkPermits permits_;
  std::optional<Receiver<Item>> rx_;
  std::optional<Task<void>> pulling_;  // declared last: dropped first, which cancels the pull
};

}  // namespace

SequentialArrayStreamPtr prefetching_stream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t ahead) {
  return std::make_unique<PrefetchingStream>(std::move(input), std::move(handle), ahead);
}

}  // namespace tarnel
