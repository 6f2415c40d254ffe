#pragma once
// One item of look-ahead over a sequential stream. Once the inner stream has
// ended it is never asked again and keeps reporting the end.

#include <optional>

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
