#include "convert/parquet_array_stream.hpp"

#include <algorithm>

#include "tarnel/io/session.hpp"
#include "tarnel/layout/strategy/hand_over.hpp"

namespace tarnel::tui {
namespace {

using Item = TarnelResult<ArrayRef>;
using ReaderRef = std::shared_ptr<ParquetBatchReader>;

// Bytes of batches the reading threads past the row group being handed on
// may make ahead of the writer, for each of them: a row group of a table of
// fifteen columns, four of them strings, is about 30 MiB of batches, and
// a thread that has to wait halfway through its row group reads nothing.
constexpr uint64_t kReadAheadBytesPerThread = 16 << 20;
// Bytes of batches of the row group being handed on that may wait for the
// writer before its thread waits too.
constexpr uint64_t kFrontBytes = 16 << 20;

// Decoding Parquet takes about a third of the processor time of a
// conversion, the compression the rest: half as many reading threads as
// workers keep the writer fed, and each one holds its row group's pages
// besides the batches it makes, so more would only hold more memory.
constexpr size_t kMostReadingThreads = 8;

class ParquetArrayStream final : public ArrayStream {
 public:
  ParquetArrayStream(ReaderRef reader, DType dtype, TarnelSession session, std::shared_ptr<ProgressBar> progress)
      : reader_(std::move(reader)),
        dtype_(std::move(dtype)),
        session_(std::move(session)),
        progress_(std::move(progress)) {}

  ~ParquetArrayStream() override {
    if (progress_) progress_->finish();
  }

  const DType& dtype() const override { return dtype_; }
  bool item_ready() override { return done_ || (batches_ && batches_->item_ready()); }

  asio::awaitable<std::optional<Item>> next() override {
    if (done_) co_return std::nullopt;
    if (!batches_) {
      auto started = reader_->read_in_order(runtime_handle(session_), reader_->threads() * kReadAheadBytesPerThread,
                                            kFrontBytes, hand_over_chunks(session_));
      release_reader();
      if (!started.ok()) {
        done_ = true;
        co_return Item(std::move(started).take_error());
      }
      batches_ = std::move(started).value();
    }
    std::optional<Item> item = co_await batches_->next();
    if (!item) {
      done_ = true;
      if (progress_) progress_->finish();
      co_return std::nullopt;
    }
    if (progress_) progress_->inc();
    if (!item->ok()) done_ = true;  // a failed batch ends the stream
    co_return item;
  }

 private:
  // Closing the reader's connection takes a while: done on the blocking
  // pool. The file's database closes with the reading's query.
  void release_reader() {
    if (!reader_) return;
    runtime_handle(session_).spawn_blocking([reader = std::move(reader_)]() mutable { reader.reset(); }).detach();
  }

  ReaderRef reader_;
  DType dtype_;
  TarnelSession session_;
  std::shared_ptr<ProgressBar> progress_;
  std::unique_ptr<sql::OrderedParquetBatches> batches_;
  bool done_ = false;
};

}  // namespace

uint64_t parquet_reading_threads(size_t workers) { return std::clamp<size_t>(workers / 2, 1, kMostReadingThreads); }

ArrayStreamPtr parquet_array_stream(std::shared_ptr<ParquetBatchReader> reader, DType dtype, TarnelSession session,
                                    std::shared_ptr<ProgressBar> progress) {
  return std::make_unique<ParquetArrayStream>(std::move(reader), std::move(dtype), std::move(session),
                                              std::move(progress));
}

}  // namespace tarnel::tui
