#include "tarnel/layout/strategy/canonicalizing_stream.hpp"

#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>

namespace tarnel {
namespace {

class CanonicalizingChunkStream final : public SequentialArrayStream {
 public:
  CanonicalizingChunkStream(SequentialArrayStreamPtr input, TarnelSession session)
      : input_(std::move(input)), session_(std::move(session)) {}

  const DType& dtype() const override { return input_->dtype(); }
  SizeHint size_hint() const override { return input_->size_hint(); }
  bool item_ready() override { return input_->item_ready(); }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    auto item = co_await input_->next();
    if (!item || !item->ok()) co_return item;
    SequencedChunk chunk = std::move(**item);
    ExecutionCtx ctx(session_);
    auto canonical = execute_until_canonical(std::move(chunk.chunk), ctx);
    if (!canonical.ok()) co_return std::optional<TarnelResult<SequencedChunk>>(std::move(canonical).take_error());
    co_return std::optional<TarnelResult<SequencedChunk>>(
        SequencedChunk{std::move(chunk.sequence_id), std::move(canonical).value()});
  }

 private:
  SequentialArrayStreamPtr input_;
  TarnelSession session_;
};

}  // namespace

SequentialArrayStreamPtr canonicalizing_stream(SequentialArrayStreamPtr input, TarnelSession session) {
  return std::make_unique<CanonicalizingChunkStream>(std::move(input), std::move(session));
}

}  // namespace tarnel
