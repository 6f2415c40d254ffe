#include "convert/parquet_array_stream.hpp"

#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/io/session.hpp"

namespace tarnel::tui {
namespace {

class ParquetArrayStream final : public ArrayStream {
 public:
  ParquetArrayStream(std::shared_ptr<ParquetBatchReader> reader, DType dtype, TarnelSession session,
                     std::shared_ptr<ProgressBar> progress)
      : reader_(std::move(reader)),
        dtype_(std::move(dtype)),
        session_(std::move(session)),
        progress_(std::move(progress)) {}

  ~ParquetArrayStream() override {
    if (progress_) progress_->finish();
  }

  const DType& dtype() const override { return dtype_; }

  asio::awaitable<std::optional<TarnelResult<ArrayRef>>> next() override {
    if (done_) co_return std::nullopt;
    // DuckDB blocks while it reads and decodes: off the runtime's workers.
    auto task = runtime_handle(session_).spawn_blocking(
        [reader = reader_, session = session_]() -> std::optional<TarnelResult<ArrayRef>> {
          auto batch = reader->next();
          if (!batch.ok()) return TarnelResult<ArrayRef>(std::move(batch).take_error());
          if (!batch->has_value()) return std::nullopt;
          auto arrow = session.get_or_insert_default<ArrowSession>();
          return arrow->import_record_batch(**batch, reader->schema().fields());
        });
    std::optional<TarnelResult<ArrayRef>> item = co_await task.join();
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
  std::shared_ptr<ParquetBatchReader> reader_;
  DType dtype_;
  TarnelSession session_;
  std::shared_ptr<ProgressBar> progress_;
  bool done_ = false;
};

}  // namespace

TarnelResult<ArrayStreamPtr> parquet_array_stream(std::shared_ptr<ParquetBatchReader> reader, TarnelSession session,
                                                  std::shared_ptr<ProgressBar> progress) {
  auto arrow = session.get_or_insert_default<ArrowSession>();
  auto dtype = dtype_from_arrow_schema(*arrow, reader->schema().fields());
  if (!dtype.ok()) return std::move(dtype).take_error().with_context("arrow schema to dtype");
  return ArrayStreamPtr(
      std::make_unique<ParquetArrayStream>(std::move(reader), std::move(dtype).value(), std::move(session), std::move(progress)));
}

}  // namespace tarnel::tui
