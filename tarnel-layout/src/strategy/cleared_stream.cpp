#include "tarnel/layout/strategy/cleared_stream.hpp"

#include <tarnel/array/canonical/null_slots.hpp>
#include <tarnel/array/executor/execution.hpp>

namespace tarnel {
namespace {

class ClearedStream final : public SequentialArrayStream {
 public:
  ClearedStream(SequentialArrayStreamPtr input, TarnelSession session)
      : input_(std::move(input)), ctx_(std::move(session)) {}

  const DType& dtype() const override { return input_->dtype(); }
  SizeHint size_hint() const override { return input_->size_hint(); }
  bool item_ready() override { return input_->item_ready(); }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    auto item = co_await input_->next();
    if (!item || !item->ok()) co_return item;
    TarnelResult<ArrayRef> cleared = clear_null_slots(std::move((*item)->chunk), ctx_);
    if (!cleared.ok()) co_return std::optional<TarnelResult<SequencedChunk>>(std::move(cleared).take_error());
    (*item)->chunk = std::move(cleared).value();
    co_return item;
  }

 private:
  SequentialArrayStreamPtr input_;
  ExecutionCtx ctx_;
};

}  // namespace

SequentialArrayStreamPtr cleared_stream(SequentialArrayStreamPtr input, TarnelSession session) {
  return std::make_unique<ClearedStream>(std::move(input), std::move(session));
}

}  // namespace tarnel
