#pragma once

// Named metrics: counters, histograms, timers and gauges. A registry hands
// out shared metric handles; code records through the handle it keeps and
// never touches the registry again, so recording takes no registry lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <variant>
#include <vector>

#include "tarnel/metrics/ddsketch.hpp"
#include "tarnel/metrics/metric_text.hpp"

namespace tarnel {

class Counter {
 public:
  void inc() noexcept { add(1); }
  void add(std::uint64_t n) noexcept { count_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t value() const noexcept { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

class Gauge {
 public:
  void set(std::int64_t v) noexcept { value_.store(v, std::memory_order_relaxed); }
  void add(std::int64_t delta) noexcept { value_.fetch_add(delta, std::memory_order_relaxed); }
  std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

namespace metrics_detail {

// A sketch behind its own reader-writer lock: recordings exclusive, readings
// shared. Relative accuracy 0.01, 2048 bins per store, zeros up to 1e-9.
class LockedSketch {
 public:
  std::size_t count() const;
  bool is_empty() const { return count() == 0; }

 protected:
  void record(double value);
  // Stops the program unless 0 <= q <= 1.
  std::optional<double> estimate(double q) const;

 private:
  mutable std::shared_mutex lock_;
  DDSketch sketch_;
};

}  // namespace metrics_detail

class Histogram : public metrics_detail::LockedSketch {
 public:
  void update(double value) { record(value); }
  // The estimated q-quantile of the recorded values, none before the first.
  // q outside [0, 1] or NaN stops the program.
  std::optional<double> quantile(double q) const { return estimate(q); }
};

class Timer;

// Records the time since its creation into its timer when dropped.
class [[nodiscard]] TimerGuard {
 public:
  TimerGuard(TimerGuard&& other) noexcept
      : timer_{std::exchange(other.timer_, nullptr)}, start_{other.start_} {}
  TimerGuard& operator=(TimerGuard&&) = delete;
  ~TimerGuard();

 private:
  friend class Timer;
  TimerGuard(Timer& timer, std::chrono::steady_clock::time_point start) noexcept
      : timer_{&timer}, start_{start} {}

  Timer* timer_;
  std::chrono::steady_clock::time_point start_;
};

// Durations, kept in seconds.
class Timer : public metrics_detail::LockedSketch {
 public:
  // The guard refers to this timer: keep the timer's handle alive until the
  // guard is dropped.
  TimerGuard time() { return TimerGuard{*this, std::chrono::steady_clock::now()}; }
  void update(std::chrono::nanoseconds elapsed);
  // The estimated q-quantile of the recorded durations, none before the
  // first. q outside [0, 1] or NaN stops the program.
  std::optional<std::chrono::nanoseconds> quantile(double q) const;
};

enum class MetricKind : std::uint8_t { Counter = 0, Histogram = 1, Timer = 2, Gauge = 3 };

class MetricValue {
 public:
  using Handle = std::variant<std::shared_ptr<Counter>, std::shared_ptr<Histogram>,
                              std::shared_ptr<Timer>, std::shared_ptr<Gauge>>;

  explicit MetricValue(Handle handle) noexcept : handle_{std::move(handle)} {}

  MetricKind kind() const noexcept { return static_cast<MetricKind>(handle_.index()); }
  // The metric when it is of that kind, otherwise null.
  std::shared_ptr<Counter> counter() const { return get<Counter>(); }
  std::shared_ptr<Histogram> histogram() const { return get<Histogram>(); }
  std::shared_ptr<Timer> timer() const { return get<Timer>(); }
  std::shared_ptr<Gauge> gauge() const { return get<Gauge>(); }

 private:
  template <class M>
  std::shared_ptr<M> get() const {
    const auto* p = std::get_if<std::shared_ptr<M>>(&handle_);
    return p ? *p : nullptr;
  }

  Handle handle_;
};

struct Metric {
  MetricText name;
  std::vector<Tag> tags;
  MetricValue value;
};

// A registry of metrics, shared by the code that records into it. There is
// no lookup by name: every registration makes a new metric, even under a
// name already present.
class MetricsRegistry {
 public:
  virtual ~MetricsRegistry() = default;
  virtual std::shared_ptr<Counter> counter(MetricText name, std::vector<Tag> tags) = 0;
  virtual std::shared_ptr<Histogram> histogram(MetricText name, std::vector<Tag> tags) = 0;
  virtual std::shared_ptr<Timer> timer(MetricText name, std::vector<Tag> tags) = 0;
  virtual std::shared_ptr<Gauge> gauge(MetricText name, std::vector<Tag> tags) = 0;
  // Every metric in registration order. The metrics are shared, not copied:
  // reading one later shows its live value.
  virtual std::vector<Metric> snapshot() const = 0;
};

class DefaultMetricsRegistry final : public MetricsRegistry {
 public:
  std::shared_ptr<Counter> counter(MetricText name, std::vector<Tag> tags) override;
  std::shared_ptr<Histogram> histogram(MetricText name, std::vector<Tag> tags) override;
  std::shared_ptr<Timer> timer(MetricText name, std::vector<Tag> tags) override;
  std::shared_ptr<Gauge> gauge(MetricText name, std::vector<Tag> tags) override;
  std::vector<Metric> snapshot() const override;

 private:
  template <class M>
  std::shared_ptr<M> add(MetricText name, std::vector<Tag> tags);

  mutable std::mutex lock_;
  std::vector<Metric> metrics_;
};

}  // namespace tarnel
