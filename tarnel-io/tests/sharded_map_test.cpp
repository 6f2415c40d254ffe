#include "tarnel/io/sharded_map.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarnel {
namespace {

TEST(ShardedMapTest, UpdateReadsAndWritesOneSlotAtomically) {
  ShardedMap<uint32_t, std::string> map;
  EXPECT_EQ(map.get(1), std::nullopt);
  map.insert_or_assign(1, "one");
  EXPECT_EQ(map.get(1), "one");
  // Join what is there, or fill the slot.
  auto join_or_start = [&](uint32_t key) {
    return map.update(key, [&](std::optional<std::string>& slot) {
      if (!slot) slot = "started " + std::to_string(key);
      return *slot;
    });
  };
  EXPECT_EQ(join_or_start(1), "one");
  EXPECT_EQ(join_or_start(2), "started 2");
  map.update(1, [](std::optional<std::string>& slot) { slot.reset(); });
  EXPECT_EQ(map.get(1), std::nullopt);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.erase(2));
  EXPECT_FALSE(map.erase(2));
}

TEST(ShardedMapTest, ConcurrentCountersLoseNoUpdate) {
  ShardedMap<uint32_t, uint64_t> map;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (uint32_t i = 0; i < 10'000; ++i)
        map.update(i % 64, [](std::optional<uint64_t>& slot) { slot = slot.value_or(0) + 1; });
    });
  }
  for (auto& t : threads) t.join();
  uint64_t total = 0;
  for (uint32_t k = 0; k < 64; ++k) total += map.get(k).value_or(0);
  EXPECT_EQ(total, 80'000u);
}

}  // namespace
}  // namespace tarnel
