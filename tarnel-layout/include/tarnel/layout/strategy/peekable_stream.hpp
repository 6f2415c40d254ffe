#pragma once
// One item of look-ahead over a sequential stream. Once the inner stream has
// ended it is never asked again and keeps reporting the end.

#include <optional>
#include <vector>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

class PeekableArrayStream {
 public:
  using Item = std::optional<TarnelResult<SequencedChunk>>;

  explicit PeekableArrayStream(SequentialArrayStreamPtr inner) : inner_(std::move(inner)) {}

  const DType& dtype() const { return inner_->dtype(); }

  asio::awaitable<Item> next() {
    if (peeked_) {
      Item item = std::move(*peeked_);
      peeked_.reset();
      co_return item;
    }
    if (ended_) co_return std::nullopt;
    Item item = co_await inner_->next();
    if (!item) ended_ = true;
    co_return item;
  }

  // The next item and those ready after it (`SequentialArrayStream::next_unit`).
  asio::awaitable<std::vector<TarnelResult<SequencedChunk>>> next_unit(size_t most) {
    if (!peeked_) {
      if (ended_) co_return std::vector<TarnelResult<SequencedChunk>>{};
      std::vector<TarnelResult<SequencedChunk>> unit = co_await inner_->next_unit(most);
      if (unit.empty()) ended_ = true;
      co_return unit;
    }
    std::vector<TarnelResult<SequencedChunk>> unit;
    Item item = std::move(*peeked_);
    peeked_.reset();
    if (!item) co_return unit;
    const bool failed = !item->ok();
    unit.push_back(std::move(*item));
    while (!failed && unit.size() < most && !ended_ && inner_->item_ready()) {
      Item more = co_await inner_->next();
      if (!more) {
        ended_ = true;
        break;
      }
      const bool more_failed = !more->ok();
      unit.push_back(std::move(*more));
      if (more_failed) break;
    }
    co_return unit;
  }

  // Whether `next` would answer without waiting.
  bool item_ready() { return peeked_.has_value() || ended_ || inner_->item_ready(); }

  // Whether the stream has ended, looking at (and keeping) the next item.
  asio::awaitable<bool> at_end() {
    if (!peeked_ && !ended_) {
      peeked_ = co_await inner_->next();
      if (!*peeked_) ended_ = true;
    }
    co_return peeked_ ? !peeked_->has_value() : ended_;
  }

 private:
  SequentialArrayStreamPtr inner_;
  std::optional<Item> peeked_;
  bool ended_ = false;
};

}  // namespace tarnel
