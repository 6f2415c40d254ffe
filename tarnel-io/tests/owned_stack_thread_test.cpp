#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>
#include <cstring>
#include <vector>

#include "tarnel/io/owned_stack_thread.hpp"

namespace tarnel {
namespace {

// Deep enough to need a stack of the default size, not the minimum.
int use_stack(int depth) {
  volatile char frame[64 << 10];
  std::memset(const_cast<char*>(frame), depth, sizeof frame);
  return depth == 0 ? frame[1] : use_stack(depth - 1) + 1;
}

TEST(OwnedStackThreadTest, RunsTheBodyOnItsOwnThreadWithTheDefaultStack) {
  pthread_t ran_on{};
  int result = 0;
  OwnedStackThread thread([&] {
    ran_on = pthread_self();
    result = use_stack(32);  // 2 MiB of frames
  });
  thread.join();
  EXPECT_EQ(pthread_equal(ran_on, pthread_self()), 0);
  EXPECT_EQ(result, 32);
  EXPECT_FALSE(thread.is(ran_on));  // joined
}

// The least stack a thread may have starts it, though glibc refuses one too
// small for the thread's static TLS: where that is large (under
// ThreadSanitizer, whose runtime's TLS takes most of a megabyte), the thread
// gets the default stack instead.
TEST(OwnedStackThreadTest, TheLeastStackStartsTheThreadWhateverItsTls) {
  std::atomic<bool> ran{false};
  OwnedStackThread thread([&] { ran = true; }, 1);
  thread.join();
  EXPECT_TRUE(ran.load());
}

TEST(OwnedStackThreadTest, KnowsItsThreadUntilJoinedAndJoinsWhenDropped) {
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  std::vector<OwnedStackThread> threads;
  std::vector<pthread_t> ids(4);
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      ids[i] = pthread_self();
      started.fetch_add(1);
      while (!release.load()) std::this_thread::yield();
      finished.fetch_add(1);
    });
  }
  while (started.load() < 4) {
  }
  // Moved when the vector grew; each still names its own thread only.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(threads[i].is(ids[j]), i == j);
  EXPECT_FALSE(threads[0].is(pthread_self()));
  release.store(true);
  threads.clear();
  EXPECT_EQ(finished.load(), 4);
}

}  // namespace
}  // namespace tarnel
