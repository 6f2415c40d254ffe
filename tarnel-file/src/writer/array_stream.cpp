/*
 * Turns a vector of array results into a stream that is pulled item by item, and wraps such a
 * stream so that each kept chunk carries a sequence id. The wrapper skips empty arrays, passes
 * errors on unnumbered, and gives up its place in the sequence when the inner stream ends.
 */
#include "tarnel/file/writer/array_stream.hpp"

namespace tarnel {
namespace {

class VectorArrayStream final : public ArrayStream {
 public:
  VectorArrayStream(DType dtype, std::vector<TarnelResult<ArrayRef>> chunks)
      : dtype_(std::move(dtype)), chunks_(std::move(chunks)) {}
  const DType& dtype() const override { return dtype_; }
  asio::awaitable<std::optional<TarnelResult<ArrayRef>>> next() override {
    if (next_ == chunks_.size()) co_return std::nullopt;
    // The result is moved out, so each chunk is handed over once. An error is an ordinary item
    // here and does not end the stream.
    co_return std::move(chunks_[next_++]);
  }
  SizeHint size_hint() const override { return {chunks_.size() - next_, chunks_.size() - next_}; }
  bool item_ready() override { return true; }

 private:
  DType dtype_;
  std::vector<TarnelResult<ArrayRef>> chunks_;
  size_t next_ = 0;
};

class NumberedChunkStream final : public SequentialArrayStream {
 public:
  NumberedChunkStream(SequenceId ids, ArrayStreamPtr inner) : ids_(std::move(ids)), inner_(std::move(inner)) {}
  const DType& dtype() const override { return inner_->dtype(); }
  // Any array still to come may be empty and be skipped, so the lower bound can only be 0: four
  // arrays left give {0, 4}.
  SizeHint size_hint() const override { return {0, inner_->size_hint().upper}; }
  bool item_ready() override { return inner_->item_ready(); }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    std::optional<TarnelResult<ArrayRef>> item = co_await inner_->next();
    // An empty array holds nothing to write: it takes no id, so ids run without gaps over the kept ones.
    while (item && item->ok() && (*item)->len() == 0) item = co_await inner_->next();
    // Moving ids_ into a local ends its life in this block instead of when the stream object is
    // destroyed, which may be much later.
    if (!item) {
      // The pointer's place is no longer needed; later ids must not wait for it.
      SequenceId done = std::move(ids_);
      co_return std::nullopt;
    }
    // An error takes no id, so ids_ is not advanced for it.
    if (!item->ok()) co_return TarnelResult<SequencedChunk>(std::move(*item).take_error());
    co_return TarnelResult<SequencedChunk>(SequencedChunk{ids_.advance(), std::move(*item).value()});
  }

 private:
  SequenceId ids_;
  ArrayStreamPtr inner_;
};

}  // namespace

ArrayStreamPtr array_stream_of(DType dtype, std::vector<TarnelResult<ArrayRef>> chunks) {
  return std::make_unique<VectorArrayStream>(std::move(dtype), std::move(chunks));
}

SequentialArrayStreamPtr sequence_stream(SequenceId chunk_ids, ArrayStreamPtr stream) {
  return std::make_unique<NumberedChunkStream>(std::move(chunk_ids), std::move(stream));
}

}  // namespace tarnel
