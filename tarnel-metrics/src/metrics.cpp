#include "tarnel/metrics/metrics.hpp"

#include <cmath>
#include <limits>
#include <new>


namespace tarnel {
namespace metrics_detail {

std::size_t LockedSketch::count() const {
  std::shared_lock guard{lock_};
  return static_cast<std::size_t>(sketch_.count());
}

void LockedSketch::record(double value) {
  std::unique_lock guard{lock_};
  sketch_.add(value);
}

std::optional<double> LockedSketch::estimate(double q) const {
  if (!(q >= 0.0 && q <= 1.0)) tarnel_stop("quantile must be between 0.0 and 1.0");
  std::shared_lock guard{lock_};
  return tarnel_expect(sketch_.quantile(q), "quantile range checked");
}

}  // namespace metrics_detail

TimerGuard::~TimerGuard() {
  if (timer_ == nullptr) return;
  // A recording may allocate (the sketch's bins grow), and a guard may go
  // where nothing could carry that failure on (a coroutine's frame dropped
  // midway): a duration whose room cannot be had goes unrecorded. A
  // measurement is never the command's reason to stop; whatever else runs
  // out of memory fails the command itself.
  try {
    timer_->update(std::chrono::steady_clock::now() - start_);
  } catch (const std::bad_alloc&) {
  }
}

void Timer::update(std::chrono::nanoseconds elapsed) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - secs;
  record(static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9);
}

std::optional<std::chrono::nanoseconds> Timer::quantile(double q) const {
  const std::optional<double> secs = estimate(q);
  if (!secs) return std::nullopt;
  // Estimates come from recorded durations, but a duration cannot hold every
  // double: saturate rather than overflow.
  const double nanos = std::round(*secs * 1e9);
  using Rep = std::chrono::nanoseconds::rep;
  if (nanos <= 0.0) return std::chrono::nanoseconds{0};
  if (nanos >= static_cast<double>(std::numeric_limits<Rep>::max())) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds{static_cast<Rep>(nanos)};
}

template <class M>
std::shared_ptr<M> DefaultMetricsRegistry::add(MetricText name, std::vector<Tag> tags) {
  auto metric = std::make_shared<M>();
  std::lock_guard guard{lock_};
  metrics_.push_back(Metric{std::move(name), std::move(tags), MetricValue{metric}});
  return metric;
}

std::shared_ptr<Counter> DefaultMetricsRegistry::counter(MetricText name, std::vector<Tag> tags) {
  return add<Counter>(std::move(name), std::move(tags));
}

std::shared_ptr<Histogram> DefaultMetricsRegistry::histogram(MetricText name, std::vector<Tag> tags) {
  return add<Histogram>(std::move(name), std::move(tags));
}

std::shared_ptr<Timer> DefaultMetricsRegistry::timer(MetricText name, std::vector<Tag> tags) {
  return add<Timer>(std::move(name), std::move(tags));
}

std::shared_ptr<Gauge> DefaultMetricsRegistry::gauge(MetricText name, std::vector<Tag> tags) {
  return add<Gauge>(std::move(name), std::move(tags));
}

std::vector<Metric> DefaultMetricsRegistry::snapshot() const {
  std::lock_guard guard{lock_};
  return metrics_;
}

}  // namespace tarnel
