// Seeding the initial-read segment map and answering from it.

#include <gtest/gtest.h>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/segments/caching_source.hpp"
#include "tarnel/file/segments/preloaded_cache.hpp"
#include "tarnel/io/runtime.hpp"
#include <tarnel/testing/trace_recorder.hpp>

namespace tarnel {
namespace {

// Bytes 0..n-1 of a file, each holding its offset modulo 251.
ByteBuffer file_bytes(uint64_t from, uint64_t to) {
  // The 64-byte alignment makes a slice's alignment depend on its distance from the start alone.
  // The range must not be reversed, or the unsigned capacity wraps.
  BufferMut<uint8_t> out = BufferMut<uint8_t>::with_capacity_aligned(to - from, Alignment(64));
  // The value comes from the file offset, not the position in the buffer, so a slice taken from
  // the wrong place compares unequal: byte 0 of file_bytes(100, 200) is 100.
  for (uint64_t i = from; i < to; ++i) out.push(static_cast<uint8_t>(i % 251));
  return std::move(out).freeze();
}

TEST(SeedInitialSegments, SegmentsFromTheFirstHeldByteOnAreSeeded) {
  // A segment's id is its index here. Segments 0 and 1 start before byte 100 and are skipped; 2, 3
  // and 4 lie wholly within 100..200.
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
  // Offset 100 is the first held byte, which is 64-aligned, so alignment 16 is already met there.
  EXPECT_EQ(s2.alignment(), Alignment(16));
  // Offset 130 lies 30 bytes into a 64-aligned buffer: copied to meet alignment 8.
  const ByteBuffer& s4 = map.segments.at(SegmentId(4));
  EXPECT_EQ(s4, file_bytes(130, 143));
  EXPECT_TRUE(Alignment(8).is_aligned(s4.data()));
  // An empty segment inside the held range still gets an entry, so looking it up is a hit with no
  // bytes.
  EXPECT_EQ(map.segments.at(SegmentId(3)).len(), 0u);
}

TEST(SeedInitialSegments, ASegmentReachingPastTheHeldBytesIsLeftOut) {
  // The segment starts inside the held bytes but ends at 250, past their end at 200; a partial
  // segment must not be seeded.
  const std::vector<SegmentSpec> specs = {SegmentSpec{150, 100, Alignment(1)}};
  InitialReadSegments map;
  seed_initial_segments(map, 100, file_bytes(100, 200), specs);
  EXPECT_TRUE(map.segments.empty());
}

struct StubSource final : SegmentSource {
  int requests = 0;
  SegmentFuture request(SegmentId) override {
    // Counted in the call itself rather than in the coroutine, so a request whose future is never
    // awaited counts too.
    ++requests;
    // The bytes are passed as a parameter because parameters live in the coroutine frame; a
    // capture would die with the temporary lambda.
    return [](ByteBuffer b) -> SegmentFuture { co_return BufferHandle(std::move(b)); }(file_bytes(0, 8));
  }
};

TEST(CachingSegmentSource, PreloadedHitsAndCountedMisses) {
  Runtime runtime{RuntimeOptions{2, 2}};
  auto preloaded = std::make_shared<InitialReadSegments>();
  // The preloaded segment has 3 bytes and the stub answers with 8, so the length of a result tells
  // which of them served it.
  preloaded->segments.emplace(SegmentId(1), file_bytes(0, 3));
  auto hits = std::make_shared<Counter>(), misses = std::make_shared<Counter>(), stores = std::make_shared<Counter>();
  // Counting wraps the preloaded cache, so a preloaded answer counts as a hit. The innermost cache
  // is empty, which makes any other id a miss.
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
  // The bytes fetched after the miss were offered to the cache once; the hit caused no store.
  EXPECT_EQ(stores->value(), 1u);
}

// Answers as told: bytes, nothing, or a failure of the lookup or the store.
struct ScriptedCache final : SegmentCache {
  // With all flags false the cache misses and accepts stores without keeping them.
  bool hit = false, get_fails = false, put_fails = false;
  asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> get(SegmentId) const override {
    // Tested before the hit flag, so a failing lookup wins over a scripted hit.
    if (get_fails) co_return TarnelError::other("lookup failed");
    co_return hit ? std::optional<ByteBuffer>(file_bytes(0, 3)) : std::nullopt;
  }
  asio::awaitable<TarnelResult<void>> put(SegmentId, ByteBuffer) const override {
    if (put_fails) co_return TarnelError::other("store failed");
    co_return ok();
  }
};

// A receiver of trace events hears of hits and of stores that fail (the
// bytes still come back); a failing lookup is a quiet miss.
TEST(CachingSegmentSource, TracesHitsAndFailedStoresUnderTheCacheTarget) {
  Runtime runtime{RuntimeOptions{2, 2}};
  struct Case {
    bool hit, get_fails, put_fails;
    uint64_t len;
    std::vector<std::string> messages;
  };
  // In order: a hit, a plain miss, a failing lookup and a failing store. Only the hit returns the
  // cache's 3 bytes; the others fall back to the stub's 8.
  const Case cases[] = {
      {true, false, false, 3, {"Resolved segment SegmentId(2) from cache"}},
      {false, false, false, 8, {}},
      {false, true, false, 8, {}},
      {false, false, true, 8, {"Failed to store segment SegmentId(2) in cache: Other error: store failed"}},
  };
  for (const Case& c : cases) {
    auto cache = std::make_shared<ScriptedCache>();
    cache->hit = c.hit;
    cache->get_fails = c.get_fails;
    cache->put_fails = c.put_fails;
    CachingSegmentSource source(cache, std::make_shared<StubSource>());
    // A new recorder for each case keeps messages of earlier cases out of the comparison.
    testing::TraceRecorder recorder;
    auto read = block_on(runtime.handle(), source.request(SegmentId(2)));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->len(), c.len);
    std::vector<std::string> messages;
    for (const auto& e : recorder.events()) {
      // Events of other targets may be recorded as well and are left out. The exact comparison
      // below then also proves that a failing lookup said nothing.
      if (e.target == "tarnel_layout::segments::cache") messages.push_back(e.message);
    }
    EXPECT_EQ(messages, c.messages);
  }
}

}  // namespace
}  // namespace tarnel
