/*
 * Checks the swappable pointer by counting live payload objects, so that both a value freed too
 * early and one kept too long show up as a wrong count. The tests go from one guard on one thread
 * to guards beyond the slot limit, guards released on another thread, and readers racing with
 * writers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tarnel/session/arc_swap.hpp"

namespace tarnel {
namespace {

// Counts live values so that tests see exactly when a published value goes.
struct Tracked {
  static inline std::atomic<int> live{0};
  explicit Tracked(int v) : value(v) { ++live; }
  // Copies and moves count as well, because the destructor also runs for a moved-from object.
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  Tracked(Tracked&& o) noexcept : value(o.value) { ++live; }
  ~Tracked() { --live; }
  int value;
};

// The count is checked after the test body's locals are gone, so a leaked value fails every test,
// even one that never looks at the count.
class ArcSwapTest : public ::testing::Test {
 protected:
  void SetUp() override { Tracked::live = 0; }
  void TearDown() override { EXPECT_EQ(Tracked::live, 0); }
};

TEST_F(ArcSwapTest, GuardKeepsReplacedValueUntilReleased) {
  ArcSwap<Tracked> swap(Tracked(1));
  auto old = swap.load();
  swap.store(Tracked(2));
  EXPECT_EQ(old->value, 1);
  EXPECT_EQ(swap.load()->value, 2);
  // One is held by the guard and one is current; the temporary passed to store is already gone.
  EXPECT_EQ(Tracked::live, 2);
  old = swap.load();  // releases the guard of 1
  EXPECT_EQ(Tracked::live, 1);
  EXPECT_EQ(old->value, 2);
}

TEST_F(ArcSwapTest, UnguardedValueGoesAtOnce) {
  ArcSwap<Tracked> swap(Tracked(1));
  { auto g = swap.load(); }
  swap.store(Tracked(2));
  EXPECT_EQ(Tracked::live, 1);
}

// Destroying the swap retires its node as a store does: it pays the guard's debt with a reference
// before dropping its own.
TEST_F(ArcSwapTest, GuardOutlivesTheSwap) {
  std::vector<ArcSwap<Tracked>::Guard> guards;
  {
    ArcSwap<Tracked> swap(Tracked(7));
    guards.push_back(swap.load());
  }
  EXPECT_EQ(guards[0]->value, 7);
  guards.clear();
  EXPECT_EQ(Tracked::live, 0);
}

TEST_F(ArcSwapTest, CompareAndSwapFailsAgainstAStaleValue) {
  ArcSwap<Tracked> swap(Tracked(1));
  // Holding this guard keeps the first node's address from being reused, so the comparison by
  // address cannot match the newer value by accident.
  auto stale = swap.load();
  swap.store(Tracked(2));
  EXPECT_FALSE(swap.compare_and_swap(stale, Tracked(3)));
  EXPECT_EQ(swap.load()->value, 2);
  auto current = swap.load();
  EXPECT_TRUE(swap.compare_and_swap(current, Tracked(3)));
  EXPECT_EQ(swap.load()->value, 3);
}

TEST_F(ArcSwapTest, ManyGuardsOnOneThreadAndReleasedOnAnother) {
  ArcSwap<Tracked> swap(Tracked(0));
  std::vector<ArcSwap<Tracked>::Guard> guards;
  for (int i = 0; i < 100; ++i) {
    guards.push_back(swap.load());
    // Each store pays the debt of the guard just taken and frees its slot, so all 100 guards come
    // to own a reference, which the other thread later drops.
    swap.store(Tracked(i + 1));
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(guards[i]->value, i);
  std::thread([g = std::move(guards)]() mutable { g.clear(); }).join();
  EXPECT_EQ(Tracked::live, 1);
}

// Far more guards of one value than a thread keeps slots for (a context per
// column of a wide table): those beyond hold full references, which keep the
// value alive past its replacement and let it go with the last guard.
TEST_F(ArcSwapTest, ThousandsOfGuardsOfOneValueOnOneThread) {
  ArcSwap<Tracked> swap(Tracked(1));
  std::vector<ArcSwap<Tracked>::Guard> guards;
  // No store happens in this loop, so debts fill the 8 blocks of 8 slots: 64 guards use slots and
  // the other 4936 own references.
  for (int i = 0; i < 5000; ++i) guards.push_back(swap.load());
  swap.store(Tracked(2));
  EXPECT_EQ(Tracked::live, 2);
  for (const auto& g : guards) EXPECT_EQ(g->value, 1);
  guards.erase(guards.begin(), guards.begin() + 2500);
  EXPECT_EQ(Tracked::live, 2);
  guards.clear();
  EXPECT_EQ(Tracked::live, 1);
  EXPECT_EQ(swap.load()->value, 2);
}

TEST_F(ArcSwapTest, ConcurrentUpdatesAreNeitherLostNorLeaked) {
  ArcSwap<Tracked> swap(Tracked(0));
  constexpr int kWriters = 4, kReaders = 4, kUpdates = 2000;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kUpdates; ++i) swap.rcu([](const Tracked& t) { return Tracked(t.value + 1); });
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      int last = 0;
      std::vector<ArcSwap<Tracked>::Guard> held;
      while (!done.load()) {
        auto g = swap.load();
        EXPECT_GE(g->value, last);  // published values only grow
        last = g->value;
        // Holding up to 21 guards makes old values outlive several replacements and leaves debts
        // for the writers to pay.
        held.push_back(std::move(g));
        if (held.size() > 20) held.clear();
      }
    });
  }
  // The writers come first in the vector and are joined first, since readers run until `done` is
  // set.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done = true;
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  // 4 writers with 2000 increments each must give exactly 8000; one lost update would leave it
  // lower.
  EXPECT_EQ(swap.load()->value, kWriters * kUpdates);
  EXPECT_EQ(Tracked::live, 1);
}

}  // namespace
}  // namespace tarnel
