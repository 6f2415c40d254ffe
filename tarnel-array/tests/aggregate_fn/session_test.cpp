// The aggregate-function session part: plug-ins and kernel maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "test_arrays.hpp"

namespace tarnel {
namespace {

// A kernel that declines: it succeeds with an empty optional, which is distinct from an error. The
// tests here only register and look up kernels, so its body does not matter to them.
TarnelResult<std::optional<Scalar>> no_answer(const AggregateFnRef&, const ArrayRef&, ExecutionCtx&) {
  return std::optional<Scalar>();
}
// The grouped counterpart, with the signature that GroupedAggregateKernel takes.
TarnelResult<std::optional<ArrayRef>> no_groups(const AggregateFnRef&, const ListGroups&, ExecutionCtx&) {
  return std::optional<ArrayRef>();
}

// Lookups return pointers to these objects and the tests compare addresses, so they have static
// storage and outlive every session. The first two share one function, which leaves only the
// address and the name to tell them apart.
constinit const AggregateKernel kEncodingWide{"EncodingWide", &no_answer};
constinit const AggregateKernel kOneFunction{"OneFunction", &no_answer};
constinit const GroupedAggregateKernel kGrouped{"Grouped", &no_groups};

const Id kEnc{"test.encoding"};
const Id kOther{"test.other"};
const Id kF{"test.f"};
const Id kG{"test.g"};

// The ids are sorted before the comparison, so the test does not depend on the order in which the
// snapshot iterates. It also checks that each plug-in is stored under its own id.
TEST(AggregateFnSession, DefaultRegistryHoldsTheBuiltInFunctionsInOrder) {
  const AggregateFnSession session;
  std::vector<std::string_view> ids;
  for (const auto& [id, plugin] : session.registry.load_snapshot().map()) {
    EXPECT_EQ(plugin.id(), id);
    ids.push_back(id.as_str());
  }
  std::sort(ids.begin(), ids.end());
  const std::vector<std::string_view> expected = {
      "tarnel.all_nan",     "tarnel.all_non_distinct", "tarnel.all_non_nan", "tarnel.all_non_null",
      "tarnel.all_null",    "tarnel.bounded_max",      "tarnel.bounded_min", "tarnel.first",
      "tarnel.is_constant", "tarnel.is_sorted",        "tarnel.last",        "tarnel.max",
      "tarnel.min",         "tarnel.min_max",          "tarnel.nan_count",   "tarnel.null_count",
      "tarnel.sum",         "tarnel.uncompressed_size_in_bytes"};
  EXPECT_EQ(ids, expected);
  // "tarnel.count" has no plug-in: a stored function of that name cannot be rebuilt.
  EXPECT_FALSE(session.find_plugin(Id("tarnel.count")).has_value());
  EXPECT_TRUE(AggregateFnSession::empty().registry.load_snapshot().map().empty());
}

// Both kernels are registered under the same encoding and function, and the lookup must return the
// second. Plug-in references are compared by what they rebuild: one fetched from the session
// equals one made afresh for the same aggregate.
TEST(AggregateFnSession, LaterRegistrationReplacesTheEarlierOne) {
  const AggregateFnSession session = AggregateFnSession::empty();
  session.register_plugin(aggregate_fn_plugin<MinAggregate>());
  const AggregateFnPluginRef before = *session.find_plugin(MinAggregate::id());
  session.register_kernel(kEnc, kF, kEncodingWide);
  session.register_kernel(kEnc, kF, kOneFunction);
  EXPECT_EQ(session.find_kernel(kEnc, kF), &kOneFunction);
  EXPECT_EQ(before, aggregate_fn_plugin<MinAggregate>());
}

TEST(AggregateFnSession, KernelLookupFallsBackToTheEncodingsKernelForEveryFunction) {
  const AggregateFnSession session = AggregateFnSession::empty();
  // A lookup that finds no kernel returns a null pointer, not an error.
  EXPECT_EQ(session.find_kernel(kEnc, kF), nullptr);
  // Without a function id the kernel covers every function on that encoding.
  session.register_kernel(kEnc, std::nullopt, kEncodingWide);
  EXPECT_EQ(session.find_kernel(kEnc, kF), &kEncodingWide);
  session.register_kernel(kEnc, kF, kOneFunction);
  EXPECT_EQ(session.find_kernel(kEnc, kF), &kOneFunction);  // the function's own kernel wins
  EXPECT_EQ(session.find_kernel(kEnc, kG), &kEncodingWide);
  // The fallback stays within one encoding: a kernel registered for kEnc does not answer for
  // kOther.
  EXPECT_EQ(session.find_kernel(kOther, kF), nullptr);

  // The fallback runs one way only: a kernel registered for one function does not serve another
  // function on the same encoding.
  const AggregateFnSession only_functions = AggregateFnSession::empty();
  only_functions.register_kernel(kEnc, kF, kOneFunction);
  EXPECT_EQ(only_functions.find_kernel(kEnc, kG), nullptr);
}

// Grouped kernels live in two separate maps, one keyed by encoding and function and one by
// function alone. kG is registered only in the second, so asking for it together with an encoding
// gives null.
TEST(AggregateFnSession, GroupedEncodingKernelsNeverFallBack) {
  const AggregateFnSession session = AggregateFnSession::empty();
  session.register_grouped_encoding_kernel(kEnc, kF, kGrouped);
  session.register_grouped_kernel(kG, kGrouped);
  EXPECT_EQ(session.find_grouped_encoding_kernel(kEnc, kF), &kGrouped);
  EXPECT_EQ(session.find_grouped_encoding_kernel(kEnc, kG), nullptr);
  EXPECT_EQ(session.find_grouped_kernel(kG), &kGrouped);
  EXPECT_EQ(session.find_grouped_kernel(kF), nullptr);
}

// Copying a session copies handles to the same maps, so a kernel registered through the copy is
// visible through the original. Registration is a const operation for the same reason.
TEST(AggregateFnSession, CopiesShareTheMaps) {
  const AggregateFnSession session = AggregateFnSession::empty();
  const AggregateFnSession copy = session;
  copy.register_kernel(kEnc, kF, kOneFunction);
  EXPECT_EQ(session.find_kernel(kEnc, kF), &kOneFunction);
}

// Four threads take the 64 ids in strides, thread 1 registering 1, 5, 9 and so on, so no key is
// written twice. A registration that overwrote another thread's update to the map would show as a
// null lookup at the end.
TEST(AggregateFnSession, ConcurrentRegistrationsAllLand) {
  const AggregateFnSession session = AggregateFnSession::empty();
  std::vector<Id> encodings;
  for (int i = 0; i < 64; ++i) encodings.emplace_back(fmt::format("test.concurrent.{}", i));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop changes it while the threads run; the
    // session and the ids are shared by reference.
    threads.emplace_back([&, t] {
      for (int i = t; i < 64; i += 4) session.register_kernel(encodings[i], kF, kOneFunction);
    });
  }
  // All threads must have finished before the lookups, or a missing kernel might just be one that
  // is not registered yet.
  for (std::thread& t : threads) t.join();
  for (const Id& encoding : encodings) EXPECT_EQ(session.find_kernel(encoding, kF), &kOneFunction);
}

TEST(AggregateFnSession, DebugFormListsTheFourMaps) {
  const AggregateFnSession session = AggregateFnSession::empty();
  session.register_plugin(aggregate_fn_plugin<MinAggregate>());
  session.register_kernel(kEnc, std::nullopt, kEncodingWide);
  // A plug-in prints as the wrapper around the id of the function it rebuilds.
  EXPECT_EQ(to_debug_string(session),
            "AggregateFnSession { registry: SwapMap({Id(\"tarnel.min\"): AggregateFnPlugin(Id(\"tarnel.min\"))}), "
            "kernels: SwapMap({(Id(\"test.encoding\"), None): EncodingWide}), grouped_kernels: SwapMap({}), "
            "grouped_encoding_kernels: SwapMap({}) }");
}

}  // namespace
}  // namespace tarnel
