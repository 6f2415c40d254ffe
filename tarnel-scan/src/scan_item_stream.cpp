/*
 * Turns a scan builder into a stream of arrays that is pulled one item at a time. Creating the
 * stream only works out the dtype and the runtime; the first call to next() plans the scan and
 * builds the inner stream, and later calls pass straight through to it. An adapter offers the same
 * items through the ArrayStream interface.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <tarnel/io/session.hpp>
#include <tarnel/utils/parallelism.hpp>

#include "tarnel/scan/scan_builder.hpp"

namespace tarnel {

TarnelResult<ScanItemStream> ScanBuilder::into_stream() && {
  // Must come before the builder is moved into the stream below.
  TN_ASSIGN_OR_RETURN(DType dtype, this->dtype());
  RuntimeHandle runtime = runtime_handle(session_);
  return ScanItemStream(std::move(*this), std::move(dtype), std::move(runtime));
}

namespace {

class ScanArrayStream final : public ArrayStream {
 public:
  explicit ScanArrayStream(ScanItemStream items) : items_(std::move(items)) {}
  const DType& dtype() const override { return items_.dtype(); }
  asio::awaitable<std::optional<TarnelResult<ArrayRef>>> next() override {
    TarnelResult<std::optional<ArrayRef>> item = co_await items_.next();
    if (!item.ok()) co_return std::optional<TarnelResult<ArrayRef>>(std::move(item).take_error());
    std::optional<ArrayRef> array = std::move(item).value();
    // The end of the items becomes an empty outer optional, while an error stays an item of the
    // stream.
    if (!array) co_return std::nullopt;
    co_return std::optional<TarnelResult<ArrayRef>>(std::move(*array));
  }

 private:
  ScanItemStream items_;
};

}  // namespace

TarnelResult<ArrayStreamPtr> ScanBuilder::into_array_stream() && {
  TN_ASSIGN_OR_RETURN(ScanItemStream items, std::move(*this).into_stream());
  return ArrayStreamPtr(std::make_unique<ScanArrayStream>(std::move(items)));
}

asio::awaitable<TarnelResult<void>> ScanItemStream::plan() {
  TN_ASSERT(settings_.has_value(), "polled after completion");
  ScanBuilder settings = std::move(*settings_);
  // A moved-from optional still holds a value, so only the reset lets the assertion above catch a
  // second call.
  settings_.reset();
  // Both values are read before the lambda takes the settings. A concurrency of 4 on 8 processors
  // allows 32 tasks in flight.
  const bool ordered = settings.ordered();
  const size_t max_in_flight = settings.concurrency() * processor_count();
  // Preparing asks the readers for split points: blocking work, kept off
  // the runtime's workers.
  Task<TarnelResult<ScanExecution>> planning =
      runtime_.spawn_blocking([settings = std::move(settings)]() mutable -> TarnelResult<ScanExecution> {
        TN_ASSIGN_OR_RETURN(RepeatedScan scan, std::move(settings).prepare());
        return scan.execution();
      });
  TN_CO_ASSIGN_OR_RETURN(ScanExecution execution, co_await planning.join());
  stream_ = std::make_unique<ScanStream>(std::move(execution), runtime_, max_in_flight, ordered);
  co_return ok();
}

asio::awaitable<TarnelResult<std::optional<ArrayRef>>> ScanItemStream::next() {
  if (!planned_) {
    // Set before planning, so a failed plan is reported once and not retried: the next call finds
    // no stream and reports the end.
    planned_ = true;
    TN_CO_TRY(co_await plan());
  }
  if (!stream_) co_return std::optional<ArrayRef>();
  auto item = co_await stream_->next();
  co_return item;
}

}  // namespace tarnel
