#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <tarnel/io/session.hpp>
#include <tarnel/utils/parallelism.hpp>

#include "tarnel/scan/scan_builder.hpp"

namespace tarnel {

TarnelResult<ScanItemStream> ScanBuilder::into_stream() && {
  TN_ASSIGN_OR_RETURN(DType dtype, projection_.return_dtype(reader_->dtype()));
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
  settings_.reset();
  ordered_ = settings.ordered();
  max_in_flight_ = settings.concurrency() * processor_count();
  if (ordered_) {
    in_order_.emplace(runtime_, max_in_flight_);
  } else {
    auto [tx, rx] = unbounded_channel<Finished>();
    finished_tx_.emplace(std::move(tx));
    finished_rx_.emplace(std::move(rx));
  }
  // Preparing asks the readers for split points and builds every task's
  // pending reads: blocking work, kept off the runtime's workers.
  Task<Planned> planning = runtime_.spawn_blocking([settings = std::move(settings)]() mutable -> Planned {
    TN_ASSIGN_OR_RETURN(RepeatedScan scan, std::move(settings).prepare());
    return scan.execute();
  });
  TN_CO_ASSIGN_OR_RETURN(std::vector<ScanTask> tasks, co_await planning.join());
  for (ScanTask& task : tasks) waiting_.push_back(std::move(task));
  co_return ok();
}

asio::awaitable<void> ScanItemStream::report_finished(Task<Item> task, size_t index, Sender<Finished> finished) {
  // Two statements: GCC miscompiles an aggregate initialized in the same
  // statement as a co_await (the awaited result is copied bitwise and then
  // destroyed).
  Item item = co_await task.join();
  Finished done{index, std::move(item)};
  // Unbounded: never full. Closed only once the stream is gone.
  static_cast<void>(finished.try_send(std::move(done)));
}

void ScanItemStream::start_tasks() {
  if (ordered_) {
    while (!waiting_.empty() && !in_order_->is_full()) {
      in_order_->push(runtime_.spawn_cpu(std::move(waiting_.front())));
      waiting_.pop_front();
    }
    return;
  }
  while (!waiting_.empty() && running_.size() < max_in_flight_) {
    const size_t index = next_index_++;
    // The task on a worker of its own (whose join makes work that threw its
    // error), reporting when it ends.
    Task<Item> task = runtime_.spawn_cpu(std::move(waiting_.front()));
    running_.emplace(index, runtime_.spawn(report_finished(std::move(task), index, *finished_tx_)));
    waiting_.pop_front();
  }
}

asio::awaitable<std::optional<ScanItemStream::Item>> ScanItemStream::next_result() {
  start_tasks();
  if (ordered_) {
    std::optional<Item> item = co_await in_order_->next();
    co_return item;
  }
  if (running_.empty()) co_return std::nullopt;
  std::optional<Finished> finished = co_await finished_rx_->recv();
  TN_ASSERT(finished.has_value(), "a scan task ended without reporting");
  // Done but for its last step: let it end by itself.
  if (auto it = running_.find(finished->index); it != running_.end()) {
    std::move(it->second).detach();
    running_.erase(it);
  }
  co_return std::move(finished->item);
}

asio::awaitable<TarnelResult<std::optional<ArrayRef>>> ScanItemStream::next() {
  if (!planned_) {
    planned_ = true;
    TN_CO_TRY(co_await plan());
  }
  for (;;) {
    std::optional<Item> result = co_await next_result();
    if (!result) co_return std::optional<ArrayRef>();
    if (!result->ok() || result->value()) co_return std::move(*result);
  }
}

}  // namespace tarnel
