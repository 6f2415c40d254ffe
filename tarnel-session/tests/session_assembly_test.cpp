/*
 * Checks that an assembly collects one function per session part and that build runs them in the
 * order it is given, whatever order they were supplied in. Each fake part appends its name to a
 * Trace variable in the session being built, so the finished session carries a record of its own
 * assembly. Other tests cover a process-wide session built on first use, the check on orders, and
 * the stops on wrong supplies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tarnel/session/session_assembly.hpp"
#include "tarnel/session/unknown_plugin_policy.hpp"

namespace tarnel {
namespace {

// Test-only parts standing in for the components' own: each insertion or
// registration appends its name to the session's Trace.
struct Trace {
  static constexpr std::string_view type_path = "tarnel_test::Trace";
  std::vector<std::string> steps;
  void fmt_debug(DebugWriter& w) const { w.record("Trace").field("steps", steps).finish(); }
};

struct FakeArraySession {
  static constexpr std::string_view type_path = "tarnel_test::FakeArraySession";
  void fmt_debug(DebugWriter& w) const { w.unit("FakeArraySession"); }
};

// A guard keeps the value it was taken with, so the step is added to a copy, which replace then
// publishes. Reading and replacing are two operations: parts must run one after another on a
// session, or a step could be lost.
void step(const TarnelSession& s, std::string name) {
  Trace next = *s.get_or_insert_default<Trace>();
  next.steps.push_back(std::move(name));
  s.replace(std::move(next));
}

// What an array component would export: several variables and no layouts.
void add_array_parts(SessionAssembly& a) {
  a.provide(SessionPart::Array, [](const TarnelSession& s) {
    // with stops the process when the type is already present, so this part can run only once on a
    // session.
    s.with(FakeArraySession{});
    step(s, "array");
  });
  a.provide(SessionPart::DType, [](const TarnelSession& s) { step(s, "dtype"); });
  a.provide(SessionPart::Memory, [](const TarnelSession& s) { step(s, "memory"); });
}

// An encoding module and a layout component, contributed before the array parts.
void add_other_parts(SessionAssembly& a) {
  // Supplied in the reverse of the order in which kDefaultSessionOrder runs these three, so a
  // build that followed the order of supply would fail the test.
  a.provide(SessionPart::FastLanes, [](const TarnelSession& s) { step(s, "fastlanes"); });
  a.provide(SessionPart::ByteBool, [](const TarnelSession& s) { step(s, "bytebool"); });
  a.provide(SessionPart::Layout, [](const TarnelSession& s) { step(s, "layout"); });
}

// The first step creates Trace, so this needs a session on which at least one part has run.
std::vector<std::string> steps_of(const TarnelSession& s) { return s.get_opt<Trace>().value()->steps; }

TEST(SessionAssembly, InsertsSuppliedPartsInTheFixedOrderWhoeverSuppliedThem) {
  SessionAssembly assembly;
  add_other_parts(assembly);
  add_array_parts(assembly);
  const TarnelSession session = assembly.build(kDefaultSessionOrder);
  EXPECT_EQ(steps_of(session), (std::vector<std::string>{"dtype", "array", "layout", "memory", "bytebool", "fastlanes"}));
  EXPECT_TRUE(session.get_opt<FakeArraySession>().has_value());
  EXPECT_FALSE(session.allow_unknown());
}

TEST(SessionAssembly, ArrayLibraryOrderLeavesOutLayoutsAndEncodingModules) {
  SessionAssembly assembly;
  add_other_parts(assembly);
  add_array_parts(assembly);
  const TarnelSession session = assembly.build(kArrayLibrarySessionOrder);
  // Array comes before dtype here, the other way round from the default order, and the three
  // supplied parts that this order does not name never run.
  EXPECT_EQ(steps_of(session), (std::vector<std::string>{"array", "dtype", "memory"}));
}

TEST(SessionAssembly, NothingSuppliedGivesAnEmptySession) {
  // The order names parts, but none has a function; build passes over them instead of stopping.
  EXPECT_EQ(to_debug_string(SessionAssembly().build(kDefaultSessionOrder)), "TarnelSession({})");
}

TEST(SessionAssembly, TwoAssembledSessionsAreIndependent) {
  SessionAssembly assembly;
  add_array_parts(assembly);
  const TarnelSession first = assembly.build(kDefaultSessionOrder);
  // Each build runs the supplied functions anew on a session of its own, which is why the second
  // has three steps and not six.
  const TarnelSession second = assembly.build(kDefaultSessionOrder);
  first.set_allow_unknown();
  EXPECT_TRUE(first.allow_unknown());
  EXPECT_FALSE(second.allow_unknown());
  EXPECT_EQ(steps_of(second).size(), 3u);
}

// googletest runs suites whose names end in DeathTest before the others, so the child processes
// are created before other tests start threads.
TEST(SessionAssemblyDeathTest, SupplyingAPartTwiceStops) {
  SessionAssembly assembly;
  add_array_parts(assembly);
  // Array is the first part supplied again, so the message names it. The pattern is anchored at
  // both ends: nothing else may be written to stderr.
  EXPECT_EXIT(add_array_parts(assembly), ::testing::ExitedWithCode(101), "^session part ArraySession supplied twice\n$");
}

TEST(SessionAssemblyDeathTest, APartInsertingAPresentVariableStopsNamingIt) {
  SessionAssembly assembly;
  add_array_parts(assembly);
  const TarnelSession session = assembly.build(kDefaultSessionOrder);
  EXPECT_EXIT(session.with(FakeArraySession{}), ::testing::ExitedWithCode(101),
              "^Other error: Session variable of type tarnel_test::FakeArraySession already exists\n");
}

std::atomic<int> g_process_builds{0};

void add_process_parts(SessionAssembly& a) {
  ++g_process_builds;
  add_array_parts(a);
}

// constinit demands constant initialization, so no session is built at program start;
// add_process_parts runs on the first get.
constinit ProcessSession kProcessSession{&add_process_parts, kArrayLibrarySessionOrder};

TEST(ProcessSession, BuiltOnceOnFirstUseByRacingThreads) {
  // Each thread writes only its own slot, and the slots are read after the joins, so the vector
  // needs no lock.
  std::vector<const TarnelSession*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &kProcessSession.get(); });
  for (auto& t : threads) t.join();
  for (const TarnelSession* s : seen) EXPECT_EQ(s, seen[0]);
  // Equal addresses would not rule out a second build that was thrown away; the count does.
  EXPECT_EQ(g_process_builds, 1);
  EXPECT_EQ(steps_of(kProcessSession.get()), (std::vector<std::string>{"array", "dtype", "memory"}));
  EXPECT_FALSE(kProcessSession.get().allow_unknown());
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// The compile-time guard on the orders: a part twice, or the end marker, is refused.
TEST(SessionAssembly, OrderGuardRefusesRepeatsAndTheEndMarker) {
  static_assert(parts_distinct_and_known(std::array{SessionPart::DType, SessionPart::Sparse}));
  // The repeated Layout is not next to its twin, so comparing neighbours alone would not catch it.
  static_assert(!parts_distinct_and_known(std::array{SessionPart::Layout, SessionPart::Array, SessionPart::Layout}));
  static_assert(!parts_distinct_and_known(std::array{SessionPart::Count}));
  // A full-length order that leaves a part out holds the first part twice in its place.
  std::array<SessionPart, kSessionPartCount> missing_one = kDefaultSessionOrder;
  // SessionPart{} has the value zero. The default order must end in some other part, or this would
  // change nothing.
  missing_one.back() = SessionPart{};
  EXPECT_FALSE(parts_distinct_and_known(missing_one));
}

TEST(SessionAssemblyDeathTest, SupplyingTheEndMarkerStops) {
  SessionAssembly assembly;
  // Requires the message and a non-zero end, but not exit code 101 as for a part supplied twice.
  EXPECT_DEATH(assembly.provide(SessionPart::Count, [](const TarnelSession&) {}), "is not a part");
}

}  // namespace
}  // namespace tarnel
