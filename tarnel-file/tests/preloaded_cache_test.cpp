// Seeding the initial-read segment map and answering from it.

#include <gtest/gtest.h>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/segments/caching_source.hpp"
#include "tarnel/file/segments/preloaded_cache.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel {
namespace {

// Bytes 0..n-1 of a file, each holding its offset modulo 251.
ByteBuffer file_bytes(uint64_t from, uint64_t to) {
  BufferMut<uint8_t> out = BufferMut<uint8_t>::with_capacity_aligned(to - from, Alignment(64));
  for (uint64_t i = from; i < to; ++i) out.push(static_cast<uint8_t>(i % 251));
  return std::move(out).freeze();
}

TEST(SeedInitialSegments, SegmentsFromTheFirstHeldByteOnAreSeeded) {
  const std::vector<SegmentSpec> specs = {SegmentSpec{4, 10, Alignment(1)}, SegmentSpec{99, 20, Alignment(1)},
                                          SegmentSpec{100, 16, Alignment(16)}, SegmentSpec{120, 0, Alignment(1)},
                                          SegmentSpec{130, 13, Alignment(8)}};
  InitialReadSegments map;
  const ByteBuffer held = file_bytes(100, 200);
  seed_initial_segments(map, 100, held, specs);
  ASSERT_EQ(map.segments.size(), 3u);
  EXPECT_FALSE(map.segments.contains(SegmentId(1)));  // one byte before the held bytes
  const ByteBuffer& s2 = map.segments.at(SegmentId(2));
  EXPECT_EQ(s2, file_bytes(100, 116));
  EXPECT_EQ(s2.alignment(), Alignment(16));
  // Offset 130 lies 30 bytes into a 64-aligned buffer: copied to meet alignment 8.
  const ByteBuffer& s4 = map.segments.at(SegmentId(4));
  EXPECT_EQ(s4, file_bytes(130, 143));
  EXPECT_TRUE(Alignment(8).is_aligned(s4.data()));
  EXPECT_EQ(map.segments.at(SegmentId(3)).len(), 0u);
}

TEST(SeedInitialSegments, ASegmentReachingPastTheHeldBytesIsLeftOut) {
  const std::vector<SegmentSpec> specs = {SegmentSpec{150, 100, Alignment(1)}};
  InitialReadSegments map;
  seed_initial_segments(map, 100, file_bytes(100, 200), specs);
  EXPECT_TRUE(map.segments.empty());
}

struct StubSource final : SegmentSource {
  int requests = 0;
  SegmentFuture request(SegmentId) override {
    ++requests;
    return [](ByteBuffer b) -> SegmentFuture { co_return BufferHandle(std::move(b)); }(file_bytes(0, 8));
  }
};

TEST(CachingSegmentSource, PreloadedHitsAndCountedMisses) {
  Runtime runtime{RuntimeOptions{2, 2}};
  auto preloaded = std::make_shared<InitialReadSegments>();
  preloaded->segments.emplace(SegmentId(1), file_bytes(0, 3));
  auto hits = std::make_shared<Counter>(), misses = std::make_shared<Counter>(), stores = std::make_shared<Counter>();
  auto cache = std::make_shared<CountingSegmentCache>(
      std::make_shared<PreloadedSegmentCache>(std::make_shared<EmptySegmentCache>(), preloaded), hits, misses, stores);
  auto stub = std::make_shared<StubSource>();
  CachingSegmentSource source(cache, stub);

  auto hit = block_on(runtime.handle(), source.request(SegmentId(1)));
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit->len(), 3u);
  auto miss = block_on(runtime.handle(), source.request(SegmentId(2)));
  ASSERT_TRUE(miss.ok());
  EXPECT_EQ(miss->len(), 8u);
  // The source is asked at request time, hit or miss.
  EXPECT_EQ(stub->requests, 2);
  EXPECT_EQ(hits->value(), 1u);
  EXPECT_EQ(misses->value(), 1u);
  EXPECT_EQ(stores->value(), 1u);
}

}  // namespace
}  // namespace tarnel
