/*
 * Covers a map whose inserts publish a new state, while snapshots already taken keep the old one.
 * Copies of a map share the published state, and inserts work through a const map, also from
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "tarnel/session/swap_map.hpp"

namespace tarnel {
namespace {

TEST(SwapMap, SnapshotDoesNotSeeLaterInserts) {
  const SwapMap<int, std::string> map;
  map.insert(1, "one");
  const auto snapshot = map.load_snapshot();
  map.insert(2, "two");
  EXPECT_EQ(snapshot.find(2), nullptr);
  ASSERT_NE(snapshot.find(1), nullptr);
  EXPECT_EQ(*snapshot.find(1), "one");
  EXPECT_EQ(map.get(2), "two");
  EXPECT_EQ(map.get(3), std::nullopt);
}

TEST(SwapMap, InsertReplacesAndReleasesTheOldValue) {
  const SwapMap<int, std::shared_ptr<int>> map;
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> first_alive = first;
  // The move leaves the map as the only owner, so expiry after the second insert shows that no
  // replaced state lingers.
  map.insert(7, std::move(first));
  map.insert(7, std::make_shared<int>(2));
  EXPECT_TRUE(first_alive.expired());
  EXPECT_EQ(**map.get(7), 2);
}

TEST(SwapMap, CopiesShareThePointer) {
  const SwapMap<int, int> map;
  const SwapMap<int, int> copy = map;
  copy.insert(1, 10);
  EXPECT_EQ(map.get(1), 10);
}

TEST(SwapMap, RacingInsertsOfDifferentKeysAreAllPublished) {
  const SwapMap<int, int> map;
  constexpr int kThreads = 4, kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread t writes keys t * 300 to t * 300 + 299. No key is shared, so all 4 * 300 = 1200
      // entries must remain.
      for (int i = 0; i < kPerThread; ++i) map.insert(t * kPerThread + i, i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(map.load_snapshot().map().size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(SwapMap, DebugForm) {
  const SwapMap<int, int> map;
  EXPECT_EQ(to_debug_string(map), "SwapMap({})");
  map.insert(1, 255);
  EXPECT_EQ(to_debug_string(map), "SwapMap({1: 255})");
  // Key 1 reads the same in hex, so only the value shows the flag at work.
  EXPECT_EQ(to_debug_string(map, {.hex = true}), "SwapMap({1: ff})");
  // A tuple form: the map is its one field, on a line of its own.
  EXPECT_EQ(to_debug_string_pretty(map), "SwapMap(\n    {\n        1: 255,\n    },\n)");
  EXPECT_EQ(to_debug_string_pretty(SwapMap<int, int>()), "SwapMap(\n    {},\n)");
}

}  // namespace
}  // namespace tarnel
