/*
 * Covers a session as a store of at most one variable per C++ type, printed under that type's
 * type_path. Reads return guards that keep the value they were taken with, while writes publish a
 * new state that every copy of the session sees. The writers differ on a type already present:
 * with stops the process, get_or_insert_default keeps the variable, and replace overwrites it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tarnel/session/session.hpp"
#include "tarnel/session/unknown_plugin_policy.hpp"

namespace tarnel {
namespace {

struct Counter {
  static constexpr std::string_view type_path = "tarnel_test::Counter";
  // Counts default constructions only; the int constructor leaves it alone. It is shared by every
  // test in the program, so a test that reads it must reset it first. It is atomic because racing
  // threads may build defaults.
  static inline std::atomic<int> defaults_built{0};
  Counter() : value(-1) { ++defaults_built; }
  explicit Counter(int v) : value(v) {}
  int value;
  void fmt_debug(DebugWriter& w) const { w.record("Counter").field("value", value).finish(); }
};

struct Label {
  static constexpr std::string_view type_path = "tarnel_test::Label";
  std::string text;
  void fmt_debug(DebugWriter& w) const { w.tuple("Label").field(text).finish(); }
};

TEST(Session, EmptySessionHasNothingAndAllowUnknownAddsNothing) {
  const TarnelSession session = TarnelSession::empty();
  EXPECT_FALSE(session.get_opt<Counter>().has_value());
  EXPECT_FALSE(session.allow_unknown());
  // Asked after allow_unknown() on purpose: that call must answer false without inserting the
  // policy it looks for.
  EXPECT_FALSE(session.get_opt<UnknownPluginPolicy>().has_value());
  EXPECT_EQ(to_debug_string(session), "TarnelSession({})");
}

TEST(Session, WithAddsOneVariablePerTypeVisibleThroughEveryCopy) {
  const TarnelSession session = TarnelSession::empty().with(Counter(3));
  const TarnelSession copy = session;
  // The result can be dropped, since with adds to the state that both sessions share.
  copy.with(Label{"x"});
  EXPECT_EQ(session.get_opt<Counter>().value()->value, 3);
  EXPECT_EQ(session.get_opt<Label>().value()->text, "x");
}

TEST(Session, GetOrInsertDefaultBuildsTheDefaultOnce) {
  Counter::defaults_built = 0;
  const TarnelSession session = TarnelSession::empty();
  const auto first = session.get_or_insert_default<Counter>();
  const auto second = session.get_or_insert_default<Counter>();
  EXPECT_EQ(Counter::defaults_built, 1);
  // Compares addresses, not values: the second call must return the stored variable itself.
  EXPECT_EQ(&*first, &*second);
  EXPECT_EQ(first->value, -1);
}

TEST(Session, GetOrInsertDefaultKeepsAPresentVariable) {
  Counter::defaults_built = 0;
  const TarnelSession session = TarnelSession::empty().with(Counter(9));
  EXPECT_EQ(session.get_or_insert_default<Counter>()->value, 9);
  EXPECT_EQ(Counter::defaults_built, 0);
}

TEST(Session, RacingGetOrInsertDefaultReachesOneSurvivor) {
  for (int round = 0; round < 50; ++round) {
    // The label gives the racing inserts something to carry over; the last check of the round
    // fails if one of them drops it.
    const TarnelSession session = TarnelSession::empty().with(Label{"base"});
    constexpr int kThreads = 8;
    std::vector<const Counter*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The address is kept past its temporary guard. That works because the session holds the
      // variable and no thread here replaces it.
      threads.emplace_back([&, i] { seen[i] = &*session.get_or_insert_default<Counter>(); });
    }
    for (auto& t : threads) t.join();
    // A losing thread may have built a default of its own, which this test does not count, but it
    // must return the published one.
    for (const Counter* c : seen) EXPECT_EQ(c, seen[0]);
    EXPECT_EQ(&*session.get_opt<Counter>().value(), seen[0]);
    EXPECT_EQ(session.get_opt<Label>().value()->text, "base");
  }
}

TEST(Session, ConcurrentWritersOfDifferentTypesLoseNothing) {
  const TarnelSession session = TarnelSession::empty();
  // One writer per type. If a replace published a state based on a stale read, it could undo the
  // other thread's latest write, and a final value could fall short of 499.
  std::thread a([&] {
    for (int i = 0; i < 500; ++i) session.replace(Counter(i));
  });
  std::thread b([&] {
    for (int i = 0; i < 500; ++i) session.replace(Label{std::to_string(i)});
  });
  a.join();
  b.join();
  EXPECT_EQ(session.get_opt<Counter>().value()->value, 499);
  EXPECT_EQ(session.get_opt<Label>().value()->text, "499");
}

TEST(Session, GuardKeepsItsSnapshotAcrossReplacement) {
  const TarnelSession session = TarnelSession::empty().with(Counter(1));
  const auto before = session.get_opt<Counter>().value();
  session.replace(Counter(2));
  EXPECT_EQ(before->value, 1);
  EXPECT_EQ(session.get_opt<Counter>().value()->value, 2);
}

TEST(Session, SetAllowUnknownIsSeenByCopiesButNotByOlderGuards) {
  const TarnelSession session = TarnelSession::empty();
  const TarnelSession copy = session;
  // Inserts the default policy, so set_allow_unknown has to replace a present variable and there
  // is an older guard to compare with.
  const auto policy_before = session.get_or_insert_default<UnknownPluginPolicy>();
  session.set_allow_unknown();
  EXPECT_TRUE(copy.allow_unknown());
  EXPECT_FALSE(policy_before->allow_unknown);
  EXPECT_EQ(to_debug_string(*copy.get_opt<UnknownPluginPolicy>().value()),
            "UnknownPluginPolicy { allow_unknown: true }");
  EXPECT_EQ(to_debug_string(UnknownPluginPolicy{}), "UnknownPluginPolicy { allow_unknown: false }");
}

TEST(Session, DebugFormListsEachVariableUnderItsTypePath) {
  const TarnelSession session = TarnelSession::empty().with(Counter(5));
  EXPECT_EQ(to_debug_string(session), "TarnelSession({tarnel_test::Counter: Counter { value: 5 }})");
  // The map's brace stays on the opening line here, unlike the pretty forms of Registry and
  // SwapMap, which put the map on a line of its own.
  EXPECT_EQ(to_debug_string_pretty(session),
            "TarnelSession({\n"
            "    tarnel_test::Counter: Counter {\n"
            "        value: 5,\n"
            "    },\n"
            "})");
}

TEST(Session, TypeIdentitiesAreDistinctAndStable) {
  EXPECT_EQ(session_var_key<Counter>(), session_var_key<Counter>());
  EXPECT_NE(session_var_key<Counter>(), session_var_key<Label>());
  // The hashes are compared separately, because two keys can differ while their hashes collide.
  EXPECT_NE(session_var_key<Counter>().hash, session_var_key<Label>().hash);
}

TEST(SessionDeathTest, WithOfAPresentTypeStops) {
  const TarnelSession session = TarnelSession::empty().with(Counter(1));
  // The message names the type by its type_path. The pattern has no closing anchor, so further
  // output may follow the line.
  EXPECT_EXIT(session.with(Counter(2)), ::testing::ExitedWithCode(101),
              "^Other error: Session variable of type tarnel_test::Counter already exists\n");
}

}  // namespace
}  // namespace tarnel
