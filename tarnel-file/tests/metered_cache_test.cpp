// The metered segment cache counts what its inner cache answers, under the
// metric names of an opened file.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/segments/caching_source.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel {
namespace {

// Keeps what it is given; fails every operation once `failing` is set.
class MapCache final : public SegmentCache {
 public:
  // The test flips this directly between operations, after block_on has returned, so it is read
  // without the lock.
  bool failing = false;
  asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> get(SegmentId id) const override {
    if (failing) co_return TarnelError::other("lookup failed");
    // The operations run as coroutines on a runtime, so the map is guarded. Nothing is awaited
    // while the lock is held.
    std::lock_guard lock(mutex_);
    auto found = segments_.find(id);
    // An absent segment is a success with an empty optional, not an error; the metered cache
    // counts the two differently.
    if (found == segments_.end()) co_return std::optional<ByteBuffer>();
    co_return std::optional<ByteBuffer>(found->second);
  }
  asio::awaitable<TarnelResult<void>> put(SegmentId id, ByteBuffer buffer) const override {
    if (failing) co_return TarnelError::other("store failed");
    std::lock_guard lock(mutex_);
    // A second put under the same id replaces the earlier bytes.
    segments_.insert_or_assign(id, std::move(buffer));
    co_return ok();
  }

 private:
  // Mutable, as is the map, because the cache interface declares both get and put const.
  mutable std::mutex mutex_;
  mutable std::map<SegmentId, ByteBuffer> segments_;
};

// The order matters to the aggregate literals below: Counts{0, 1, 0} is one miss and nothing else.
struct Counts {
  uint64_t hits, misses, stores;
  friend bool operator==(const Counts&, const Counts&) = default;
};

Counts counts(const MetricsRegistry& registry) {
  // Zeroed first, so a metric that the registry does not hold reads as 0.
  Counts out{};
  for (const Metric& metric : registry.snapshot()) {
    // The counter is dereferenced before the name is checked, so the registry passed in must hold
    // nothing but counters.
    const uint64_t value = metric.value.counter()->value();
    if (metric.name.view() == "tarnel.file.segments.cache.hits") out.hits = value;
    if (metric.name.view() == "tarnel.file.segments.cache.misses") out.misses = value;
    if (metric.name.view() == "tarnel.file.segments.cache.stores") out.stores = value;
  }
  return out;
}

TEST(MeteredSegmentCache, CountsHitsMissesAndStoresInItsRegistry) {
  Runtime runtime{RuntimeOptions{2, 2}};
  DefaultMetricsRegistry registry;
  auto inner = std::make_shared<MapCache>();
  const std::vector<Tag> labels = {Tag{MetricText::static_text("file"), MetricText::static_text("a.tarnel")}};
  auto cache = MeteredSegmentCache::registered(inner, registry, labels);

  const std::vector<Metric> metrics = registry.snapshot();
  // All three metrics exist as soon as the cache is registered, before any lookup. The size is
  // asserted first because the indexing below depends on it.
  ASSERT_EQ(metrics.size(), 3u);
  EXPECT_EQ(metrics[0].name.view(), "tarnel.file.segments.cache.hits");
  EXPECT_EQ(metrics[1].name.view(), "tarnel.file.segments.cache.misses");
  EXPECT_EQ(metrics[2].name.view(), "tarnel.file.segments.cache.stores");
  for (const Metric& metric : metrics) {
    ASSERT_EQ(metric.tags.size(), 1u);
    EXPECT_EQ(metric.tags[0].value.view(), "a.tarnel");
  }

  auto missing = block_on(runtime.handle(), cache->get(SegmentId(7)));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(counts(registry), (Counts{0, 1, 0}));
  // A store moves its own counter alone: the miss from the lookup before it stays at 1.
  ASSERT_TRUE(block_on(runtime.handle(), cache->put(SegmentId(7), BufferMut<uint8_t>::zeroed_aligned(4, Alignment(1)).freeze())).ok());
  EXPECT_EQ(counts(registry), (Counts{0, 1, 1}));
  auto found = block_on(runtime.handle(), cache->get(SegmentId(7)));
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->len(), 4u);
  EXPECT_EQ(counts(registry), (Counts{1, 1, 1}));

  // A failing inner cache: its error, and no counter moves.
  inner->failing = true;
  // Segment 7 is still held, so without the failure this lookup would raise the hits to 2.
  auto failed_get = block_on(runtime.handle(), cache->get(SegmentId(7)));
  ASSERT_FALSE(failed_get.ok());
  EXPECT_EQ(failed_get.error().message(), "lookup failed");
  auto failed_put = block_on(runtime.handle(), cache->put(SegmentId(8), BufferMut<uint8_t>::zeroed_aligned(4, Alignment(1)).freeze()));
  ASSERT_FALSE(failed_put.ok());
  EXPECT_EQ(failed_put.error().message(), "store failed");
  EXPECT_EQ(counts(registry), (Counts{1, 1, 1}));
}

}  // namespace
}  // namespace tarnel
