/*
 * Has eight threads request the cached processor count concurrently and requires a single answer
 * from them and from a later call.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/utils/parallelism.hpp"

namespace tarnel {
namespace {

TEST(AvailableParallelism, ConcurrentFirstCallersAgree) {
  std::vector<std::optional<std::size_t>> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the joins order those writes before the reads.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = available_parallelism_cached(); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0].has_value());  // Linux always reports its processors
  EXPECT_GE(*seen[0], 1u);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(available_parallelism_cached(), seen[0]);
}

}  // namespace
}  // namespace tarnel
