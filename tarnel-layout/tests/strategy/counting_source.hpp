#pragma once
// A source for streaming tests: it makes its chunks only when pulled and
// counts the pulls, so a test can tell how far a writer has read its input
// at any moment. It may be endless: a writer that must stop early is shown
// to stop rather than to read everything first.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "strategy/strategy_test_support.hpp"

namespace tarnel::testing {

struct SourceCounts {
  std::atomic<uint64_t> pulls{0};  // items handed out, counted when asked for
  // Called at each pull with the pull's number (from 1), before the item is made.
  std::function<void(uint64_t)> on_pull;
  std::atomic<bool> destroyed{false};
};

class CountingSource final : public SequentialArrayStream {
 public:
  // `make(i)` is the i-th chunk (from 0); `items` none for an endless source.
  CountingSource(std::shared_ptr<SourceCounts> counts, std::function<ArrayRef(uint64_t)> make,
                 std::optional<uint64_t> items)
      : dtype_(i32_type()), counts_(std::move(counts)), make_(std::move(make)), items_(items) {}
  ~CountingSource() override { counts_->destroyed = true; }
  CountingSource(const CountingSource&) = delete;
  CountingSource& operator=(const CountingSource&) = delete;

  const DType& dtype() const override { return dtype_; }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    if (items_ && made_ == *items_) co_return std::nullopt;
    const uint64_t pull = ++counts_->pulls;
    if (counts_->on_pull) counts_->on_pull(pull);
    co_return TarnelResult<SequencedChunk>(SequencedChunk{ids_.advance(), make_(made_++)});
  }

 private:
  DType dtype_;
  std::shared_ptr<SourceCounts> counts_;
  std::function<ArrayRef(uint64_t)> make_;
  std::optional<uint64_t> items_;
  uint64_t made_ = 0;
  SequenceId ids_ = SequenceId::root();
};

// Chunks of `rows` rows, all holding `value`.
inline std::function<ArrayRef(uint64_t)> constant_chunks(size_t rows, int32_t value = 1) {
  return [rows, value](uint64_t) {
    std::vector<int32_t> values(rows, value);
    return PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(values), Validity::non_nullable())
        .into_array();
  };
}

}  // namespace tarnel::testing
