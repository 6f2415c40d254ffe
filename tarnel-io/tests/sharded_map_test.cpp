/*
 * Tests a concurrent map whose central operation, update, hands a callback one key's value as an
 * optional and stores whatever the callback leaves there. An empty optional means the key is
 * absent, both on the way in and on the way out. The tests cover plain use, contention between
 * threads, and failures both in the callback and in the write-back that follows it.
 */
#include "tarnel/io/sharded_map.hpp"

#include <new>
#include <optional>
#include <stdexcept>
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
    // The callback's return value becomes update's return value. Key 1 holds "one" and is returned
    // untouched; key 2 is empty, so the slot is filled with "started 2" and that is returned.
    return map.update(key, [&](std::optional<std::string>& slot) {
      if (!slot) slot = "started " + std::to_string(key);
      return *slot;
    });
  };
  EXPECT_EQ(join_or_start(1), "one");
  EXPECT_EQ(join_or_start(2), "started 2");
  // Emptying the slot removes the entry itself, so size counts just key 2 afterwards.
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
      // Eight threads share 64 keys. As 10,000 = 156 * 64 + 16, each thread adds 157 to keys 0 to
      // 15 and 156 to the rest. A read and write that were not one step would lose increments and
      // leave the total below 80,000.
      for (uint32_t i = 0; i < 10'000; ++i)
        map.update(i % 64, [](std::optional<uint64_t>& slot) { slot = slot.value_or(0) + 1; });
    });
  }
  for (auto& t : threads) t.join();
  uint64_t total = 0;
  for (uint32_t k = 0; k < 64; ++k) total += map.get(k).value_or(0);
  EXPECT_EQ(total, 80'000u);
}

// A value whose move into a new node of the map fails, as an allocation
// that fails there would.
struct FailsToStore {
  int value = 0;
  bool fail = false;
  FailsToStore(int v, bool f) : value(v), fail(f) {}
  // The flag travels with the value, so a moved value still fails. In the test below, emplace
  // builds the value inside the slot without a move, so the callback succeeds and the throw comes
  // from the write-back.
  FailsToStore(FailsToStore&& other) : value(other.value), fail(other.fail) {
    if (fail) throw std::bad_alloc();
  }
  FailsToStore& operator=(FailsToStore&&) = default;
};

TEST(ShardedMapTest, WriteBackThatFailsReachesTheCallerAndLeavesTheMapAsItWas) {
  ShardedMap<uint32_t, FailsToStore> map;
  // Thrown where a destructor wrote the slot back, this ended the program.
  EXPECT_THROW(map.update(1, [](std::optional<FailsToStore>& slot) { slot.emplace(1, true); }), std::bad_alloc);
  EXPECT_EQ(map.size(), 0u);
}

TEST(ShardedMapTest, WorkThatThrowsStillWritesTheSlotBack) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> set;
  };
  const Case cases[] = {
      {"existing key replaced", "old", "new"},
      {"existing key cleared", "old", std::nullopt},
      {"new key filled", std::nullopt, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShardedMap<uint32_t, std::string> map;
    if (c.before) map.insert_or_assign(7, *c.before);
    EXPECT_THROW(map.update(7,
                            [&](std::optional<std::string>& slot) -> int {
                              // The slot is changed before the throw, so the map must end up with
                              // c.set rather than c.before, and the exception must still reach the
                              // caller.
                              slot = c.set;
                              throw std::runtime_error("work failed");
                            }),
                 std::runtime_error);
    EXPECT_EQ(map.get(7), c.set);
  }
}

}  // namespace
}  // namespace tarnel
