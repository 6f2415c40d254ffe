/*
 * Exercises counters, gauges, histograms and timers through handles obtained from a registry. A
 * handle and the registry's snapshots share one metric object, so what is recorded through the
 * handle shows in a snapshot taken earlier. Separate cases cover the exit on a bad quantile,
 * guards that record on destruction, and threads that register, record and take snapshots
 * together.
 */
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/metrics/metrics.hpp"

namespace tarnel {
namespace {

using std::chrono::nanoseconds;

TEST(Counter, AddsAtomicallyAcrossThreads) {
  DefaultMetricsRegistry registry;
  auto c = registry.counter("requests", {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c] {
      for (int i = 0; i < 1000; ++i) c->inc();
      c->add(10);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c->value(), 4u * 1010u);
}

TEST(Gauge, SetsAndAdds) {
  DefaultMetricsRegistry registry;
  auto g = registry.gauge("inflight", {});
  EXPECT_EQ(g->value(), 0);
  g->set(5);
  g->add(-7);
  EXPECT_EQ(g->value(), -2);
}

TEST(Histogram, NewIsEmpty) {
  DefaultMetricsRegistry registry;
  auto h = registry.histogram("sizes", {});
  auto t = registry.timer("reads", {});
  EXPECT_TRUE(h->is_empty());
  EXPECT_EQ(h->count(), 0u);
  EXPECT_EQ(h->quantile(0.5), std::nullopt);
  EXPECT_TRUE(t->is_empty());
  EXPECT_EQ(t->count(), 0u);
  EXPECT_EQ(t->quantile(0.5), std::nullopt);
}

TEST(Histogram, QuantilesOfRecordedValues) {
  DefaultMetricsRegistry registry;
  auto h = registry.histogram("sizes", {});
  for (int i = 1; i <= 100; ++i) h->update(i);
  h->update(1e-10);  // a zero
  EXPECT_EQ(h->count(), 101u);
  EXPECT_FALSE(h->is_empty());
  EXPECT_EQ(*h->quantile(0.0), 0.0);
  // The 101 values are one zero and 1 to 100, so q=0.5 is rank 50, the value 50; the tolerance is
  // 1% of it.
  EXPECT_NEAR(*h->quantile(0.5), 50.0, 0.5);
  EXPECT_NEAR(*h->quantile(1.0), 100.0, 1.0);
}

using MetricsDeathTest = ::testing::Test;

TEST_F(MetricsDeathTest, QuantileOutsideUnitRangeStops) {
  DefaultMetricsRegistry registry;
  auto h = registry.histogram("sizes", {});
  auto t = registry.timer("reads", {});
  h->update(1.0);
  for (double q : {-0.1, 1.5, std::nan("")}) {
    // The statement runs in a child process, so the exit leaves this process and its metrics
    // intact and the loop goes on.
    EXPECT_EXIT((void)h->quantile(q), ::testing::ExitedWithCode(101),
                "quantile must be between 0.0 and 1.0");
    // This timer is empty, yet the call still stops: the range is checked before the sketch is
    // read.
    EXPECT_EXIT((void)t->quantile(q), ::testing::ExitedWithCode(101),
                "quantile must be between 0.0 and 1.0");
  }
  // Both ends are accepted, on an empty timer too.
  EXPECT_NEAR(*h->quantile(0.0), 1.0, 0.01);
  EXPECT_EQ(t->quantile(1.0), std::nullopt);
}

TEST(Timer, RecordsDurationsInSeconds) {
  DefaultMetricsRegistry registry;
  auto t = registry.timer("reads", {});
  t->update(std::chrono::milliseconds{250});
  // Split into 3 whole seconds and 500,000,000 ns, then recorded as 3.0 + 0.5 = 3.5.
  t->update(std::chrono::seconds{3} + nanoseconds{500'000'000});
  t->update(nanoseconds{0});
  EXPECT_EQ(t->count(), 3u);
  EXPECT_EQ(t->quantile(0.0), nanoseconds{0});
  // Rank 1 of the sorted durations 0, 0.25 s and 3.5 s.
  const nanoseconds median = *t->quantile(0.5);
  EXPECT_NEAR(static_cast<double>(median.count()), 250e6, 250e6 * 0.01);
  const nanoseconds top = *t->quantile(1.0);
  EXPECT_NEAR(static_cast<double>(top.count()), 3.5e9, 3.5e9 * 0.01);
}

TEST(Timer, GuardRecordsWhenDropped) {
  DefaultMetricsRegistry registry;
  auto t = registry.timer("reads", {});
  {
    TimerGuard outer = t->time();
    TimerGuard moved = std::move(outer);  // only the live guard records
    EXPECT_EQ(t->count(), 0u);
  }
  // Both guards are gone by now, but the moved-from one must hold a null timer and return early;
  // otherwise the count would be 2.
  EXPECT_EQ(t->count(), 1u);
  EXPECT_GE(t->quantile(0.5)->count(), 0);
}

TEST(Registry, SameNameTwiceGivesIndependentMetrics) {
  DefaultMetricsRegistry registry;
  auto a = registry.counter("hits", {{"cache", "segments"}});
  // The registry appends without looking up the name, so this call makes a new counter rather than
  // returning the first.
  auto b = registry.counter("hits", {{"cache", "footer"}});
  a->add(3);
  EXPECT_EQ(b->value(), 0u);
  const std::vector<Metric> snap = registry.snapshot();
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].name.view(), "hits");
  EXPECT_EQ(snap[0].tags[0].value.view(), "segments");
  EXPECT_EQ(snap[0].value.counter(), a);
  EXPECT_EQ(snap[1].tags[0].value.view(), "footer");
  EXPECT_EQ(snap[1].value.counter(), b);
}

TEST(Registry, SnapshotListsEveryKindInOrderAndStaysLive) {
  DefaultMetricsRegistry registry;
  auto c = registry.counter(MetricText::static_text("io.requests"), {});
  auto h = registry.histogram("io.sizes", {});
  auto t = registry.timer("io.reads", {{MetricText::static_text("file"), std::string{"a.tn"}}});
  auto g = registry.gauge("io.inflight", {});
  // The snapshot copies the list of entries, not the metrics: each entry shares ownership of its
  // metric, which is why later updates show.
  const std::vector<Metric> snap = registry.snapshot();
  ASSERT_EQ(snap.size(), 4u);
  const std::vector<MetricKind> kinds = {snap[0].value.kind(), snap[1].value.kind(),
                                         snap[2].value.kind(), snap[3].value.kind()};
  EXPECT_EQ(kinds, (std::vector{MetricKind::Counter, MetricKind::Histogram, MetricKind::Timer,
                                MetricKind::Gauge}));
  EXPECT_TRUE(snap[0].name.is_static());
  // A literal passed without static_text is not marked static.
  EXPECT_FALSE(snap[1].name.is_static());
  EXPECT_TRUE(snap[2].tags[0].key.is_static());
  EXPECT_EQ(snap[2].tags[0].value.view(), "a.tn");
  // Asking an entry for the wrong kind gives null rather than failing.
  EXPECT_EQ(snap[0].value.histogram(), nullptr);

  // Updates after the snapshot show through it.
  c->inc();
  h->update(7.0);
  t->update(std::chrono::seconds{1});
  g->set(9);
  EXPECT_EQ(snap[0].value.counter()->value(), 1u);
  EXPECT_EQ(snap[1].value.histogram()->count(), 1u);
  EXPECT_EQ(snap[2].value.timer()->count(), 1u);
  EXPECT_EQ(snap[3].value.gauge()->value(), 9);
}

TEST(Registry, ConcurrentRegistrationAndRecording) {
  auto registry = std::make_shared<DefaultMetricsRegistry>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([registry] {
      for (int i = 0; i < 50; ++i) {
        // Registration and snapshot take the same lock, so the list is not copied while another
        // thread grows it.
        auto h = registry->histogram("h", {});
        h->update(i);
        (void)registry->snapshot();
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto snap = registry->snapshot();
  // Four threads times 50 rounds; every round gets its own histogram although the name is the
  // same, so each holds one value.
  ASSERT_EQ(snap.size(), 200u);
  for (const Metric& m : snap) EXPECT_EQ(m.value.histogram()->count(), 1u);
}

}  // namespace
}  // namespace tarnel
