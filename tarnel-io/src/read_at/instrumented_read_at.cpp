/*
 * Passes reads through to an inner reader while recording their sizes and durations in shared
 * metrics. The read methods build the inner awaitable and hand it, with shared pointers to the
 * metrics, to a coroutine that times it and records the lengths once it completes. The metrics
 * object turns what was collected into report lines, which its destructor writes to the debug log.
 */
#include "tarnel/io/instrumented_read_at.hpp"

#include <spdlog/spdlog.h>

namespace tarnel {

namespace {

// Everything is taken by value because an asio awaitable starts suspended: the body may run after
// the caller's arguments are gone. The frame shares ownership of the metrics for as long as the
// read lasts.
asio::awaitable<TarnelResult<BufferHandle>> measured(asio::awaitable<TarnelResult<BufferHandle>> inner,
                                                     std::shared_ptr<Histogram> sizes, std::shared_ptr<Counter> total,
                                                     std::shared_ptr<Timer> durations, uint64_t length) {
  // Ends when the read completes or when this awaitable is dropped midway.
  TimerGuard measurement = durations->time();
  TarnelResult<BufferHandle> result = co_await std::move(inner);
  // This is the length asked for, not the size of the buffer returned, and a read that returns an
  // error counts too. One that throws or is dropped at the await above records no size.
  sizes->update(static_cast<double>(length));
  total->add(length);
  co_return result;
}

// One timing covers the whole batch, while each range gives its own size sample: lengths 10, 20
// and 30 add three samples to the histogram and 60 to the total.
asio::awaitable<TarnelResult<std::vector<BufferHandle>>> measured_ranges(
    asio::awaitable<TarnelResult<std::vector<BufferHandle>>> inner, std::shared_ptr<Histogram> sizes,
    std::shared_ptr<Counter> total, std::shared_ptr<Timer> durations, std::vector<uint64_t> lengths) {
  TimerGuard measurement = durations->time();
  TarnelResult<std::vector<BufferHandle>> result = co_await std::move(inner);
  for (const uint64_t length : lengths) {
    sizes->update(static_cast<double>(length));
    total->add(length);
  }
  co_return result;
}

// Whole milliseconds of a duration.
uint64_t millis(std::chrono::nanoseconds d) {
  // The division drops the fraction: 1'999'999 ns gives 1, and 999'999 ns gives 0.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(d.count()) / 1'000'000);
}

}  // namespace

ReadMetrics::ReadMetrics(std::shared_ptr<Histogram> sizes, std::shared_ptr<Counter> total_size,
                         std::shared_ptr<Timer> durations)
    : sizes_(std::move(sizes)), total_size_(std::move(total_size)), durations_(std::move(durations)) {}

std::shared_ptr<ReadMetrics> ReadMetrics::registered(MetricsRegistry& registry, std::vector<Tag> tags) {
  // One statement each: a registry lists its metrics in the order they were
  // made, and the arguments of one call may be evaluated in any order.
  std::shared_ptr<Histogram> sizes = registry.histogram(MetricText::static_text("tarnel.io.read.size"), tags);
  std::shared_ptr<Counter> total = registry.counter(MetricText::static_text("tarnel.io.read.total_size"), tags);
  std::shared_ptr<Timer> durations = registry.timer(MetricText::static_text("tarnel.io.read.duration"), tags);
  return std::make_shared<ReadMetrics>(std::move(sizes), std::move(total), std::move(durations));
}

std::vector<std::string> ReadMetrics::report_lines() const {
  // Callers ask for a quantile only after is_empty() was false, so a missing one is a broken
  // invariant and panics.
  auto need = [](auto quantile) {
    if (!quantile) tarnel_panic(TarnelError::assertion_failed("must not be empty"));
    return *quantile;
  };
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Reads: {}", sizes_->count()));
  if (!sizes_->is_empty())
    lines.push_back(fmt::format("Read size: p50={} p95={} p99={} p999={}", need(sizes_->quantile(0.5)),
                                need(sizes_->quantile(0.95)), need(sizes_->quantile(0.99)),
                                need(sizes_->quantile(0.999))));
  lines.push_back(fmt::format("Total read size: {}", total_size_->value()));
  // Checked apart from the sizes, since a read dropped midway leaves a duration but no size.
  if (!durations_->is_empty())
    lines.push_back(fmt::format("Read duration: p50={}ms p95={}ms p99={}ms p999={}ms",
                                millis(need(durations_->quantile(0.5))), millis(need(durations_->quantile(0.95))),
                                millis(need(durations_->quantile(0.99))), millis(need(durations_->quantile(0.999)))));
  return lines;
}

ReadMetrics::~ReadMetrics() {
  // Tested first so that no quantiles are computed or text formatted when nothing would be logged.
  if (!spdlog::should_log(spdlog::level::debug)) return;
  for (const std::string& line : report_lines()) spdlog::debug("tarnel_io::read_at: {}", line);
}

asio::awaitable<TarnelResult<BufferHandle>> InstrumentedReadAt::read_at(uint64_t offset, uint64_t length,
                                                                        Alignment alignment) const {
  return measured(inner_->read_at(offset, length, alignment), metrics_->sizes(), metrics_->total_size(),
                  metrics_->durations(), length);
}

asio::awaitable<TarnelResult<std::vector<BufferHandle>>> InstrumentedReadAt::read_ranges(std::vector<ReadRange> ranges,
                                                                                        Alignment alignment) const {
  // The lengths are copied out first because the ranges themselves are moved into the inner call.
  std::vector<uint64_t> lengths;
  lengths.reserve(ranges.size());
  for (const ReadRange& r : ranges) lengths.push_back(r.length);
  return measured_ranges(inner_->read_ranges(std::move(ranges), alignment), metrics_->sizes(), metrics_->total_size(),
                         metrics_->durations(), std::move(lengths));
}

}  // namespace tarnel
