#include "tarnel/utils/spin_mutex.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// Threads that hold the lock across a yield now and then, so that others
// give up spinning and sleep on it: every increment lands, and every sleeper
// is woken (a lost wake leaves the test hanging).
TEST(SpinMutex, ExcludesAndWakesThreadsThatSleptOnIt) {
  SpinMutex mutex;
  long counter = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const std::lock_guard lock(mutex);
        const long seen = counter;
        if (round % 1000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(SpinMutex, TryLockFailsWhileHeld) {
  SpinMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace tarnel
