#include "tarnel/layout/strategy/prefetching_stream.hpp"

#include <algorithm>

#include <tarnel/io/channel.hpp>

namespace tarnel {
namespace {

using Item = TarnelResult<SequencedChunk>;

// Pulls `input` into `tx` until it ends or the receiver goes. Errors pass
// like chunks: whether one ends the stream is for the reader to decide.
asio::awaitable<void> pull(SequentialArrayStreamPtr input, Sender<Item> tx) {
  while (std::optional<Item> item = co_await input->next()) {
    if (!co_await tx.send(std::move(*item))) co_return;
  }
}

class PrefetchingStream final : public SequentialArrayStream {
 public:
  PrefetchingStream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t ahead) : dtype_(input->dtype()) {
    auto [tx, rx] = channel<Item>(std::max<size_t>(ahead, 1));
    rx_.emplace(std::move(rx));
    pulling_.emplace(handle.spawn(pull(std::move(input), std::move(tx))));
  }

  const DType& dtype() const override { return dtype_; }

  asio::awaitable<std::optional<Item>> next() override { co_return co_await rx_->recv(); }

 private:
  DType dtype_;
  std::optional<Receiver<Item>> rx_;
  std::optional<Task<void>> pulling_;  // declared last: dropped first, which cancels the pull
};

}  // namespace

SequentialArrayStreamPtr prefetching_stream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t ahead) {
  return std::make_unique<PrefetchingStream>(std::move(input), std::move(handle), ahead);
}

}  // namespace tarnel
